#pragma once
// The standard-configuration wizard, modal: from the parameter "initdb" as
// the program's only window (parent nullptr), or from the main window's menu.
class QWidget;

// port: the server's port from the settings (Provider/Port). Returns when the
// wizard has closed.
int RunWizard(int port, QWidget* parent = nullptr);
