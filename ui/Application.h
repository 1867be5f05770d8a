#pragma once
// What the whole program shares: its main window and its title.
#include <string>

class QWidget;

// The program's main window, or nullptr while it has none.
void SetMainWindow(QWidget* window);
QWidget* MainWindow();
// The caption of message boxes: the application name.
std::string AppTitle();
