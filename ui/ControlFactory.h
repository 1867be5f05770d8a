#pragma once
// Builds the widget for one template row and wires its notifications.
#include "ui/DialogResource.h"

#include <functional>

class QWidget;

using NotifySink = std::function<void(int id, int code)>;

// The control's id is kept on the widget (ControlId).
QWidget* CreateControl(const ControlResource& row, QWidget* parent, const NotifySink& notify);
int ControlId(const QWidget* control);
// Whether the widget was built from a template row.
bool IsControl(const QWidget* widget);
