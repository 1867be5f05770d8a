#pragma once
// A program's icon at the sizes desktops ask for: a rounded tile of one
// colour with a picture drawn on a 16 x 16 grid of unit u.
#include <QColor>
#include <QIcon>

#include <functional>

class QPainter;

QIcon DrawProgramIcon(const QColor& tile, const std::function<void(QPainter& p, double u)>& picture);
