/*
 * Both calls lock the weak reference first, so a destroyed target is skipped.
 */
#include "platform/Window.h"

bool IsWindow(const WindowRef& w)
{
    auto t = w.Lock();
    return t && t->IsAlive();
}

LRESULT SendMessage(const WindowRef& w, unsigned msg, WPARAM wParam, LPARAM lParam)
{
    auto t = w.Lock();
    if (!t || !t->IsAlive())
        return 0;
    return t->OnSentMessage(msg, wParam, lParam);
}
