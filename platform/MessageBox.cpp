/*
 * Routes each box to the installed handler, or traces the text and returns the type's default
 * answer.
 */
#include "platform/MessageBox.h"

#include "platform/DebugPrint.h"

#include <mutex>

namespace {
std::mutex handlerMutex;
MessageBoxHandler handler;
}

int DefaultAnswer(unsigned type)
{
    // The low four bits pick the buttons: MB_YESNOCANCEL | MB_ICONQUESTION (0x23) gives IDCANCEL.
    switch (type & 0x0F) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
        return IDCANCEL;
    case MB_YESNO:
        return IDNO;
    default:
        return IDOK;
    }
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler h)
{
    std::lock_guard<std::mutex> lock(handlerMutex);
    std::swap(handler, h);
    return h;
}

int AfxMessageBox(const std::string& text, unsigned type)
{
    MessageBoxHandler h;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        // Copied under the lock and called outside it, so a handler may block or replace itself.
        h = handler;
    }
    if (h)
        return h(text, type);
    DebugPrint("MessageBox: %s", text.c_str());
    return DefaultAnswer(type);
}
