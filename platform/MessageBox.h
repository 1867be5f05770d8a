#pragma once
// Message boxes callable from any thread. The window layer installs the
// handler that shows them on the GUI thread; tests install their own. With no
// handler the text is traced and the box's default answer returned.
#include <functional>
#include <string>

enum : unsigned {
    MB_OK = 0x00,
    MB_OKCANCEL = 0x01,
    MB_YESNOCANCEL = 0x03,
    MB_YESNO = 0x04,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONINFORMATION = 0x40,
};
enum { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

using MessageBoxHandler = std::function<int(const std::string& text, unsigned type)>;

// What a box of that type answers when closed without a button (its Esc key).
int DefaultAnswer(unsigned type);

// Returns the handler it replaces.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
int AfxMessageBox(const std::string& text, unsigned type = MB_OK);
