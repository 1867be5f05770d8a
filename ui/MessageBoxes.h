#pragma once
// Message boxes as the platform's AfxMessageBox shows them: MB_* flags to icon
// and buttons, the answer as IDOK, IDCANCEL, IDYES or IDNO.
#include <QMessageBox>

#include <string>

// Shows the box on the GUI thread through the modal host; callable from any
// thread (the caller waits for the answer).
int ShowMessageBox(const std::string& text, unsigned type);
// The width a box keeps at least, so that its title bar shows the caption.
int MessageBoxTitleWidth(const QString& title);
// The button of a box that gives answer id.
QMessageBox::StandardButton ButtonOfAnswer(int id);
