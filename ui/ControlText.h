#pragma once
// The window text of a control, whatever its kind, as UTF-8.
#include <string>

class QWidget;

std::string GetWindowText(const QWidget* control);
void SetWindowText(QWidget* control, const std::string& text);
