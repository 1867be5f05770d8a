#pragma once
// Running code on the GUI thread from any thread.
#include <functional>

bool IsGuiThread();
// Runs fn on the GUI thread and returns when it has run: directly on the GUI
// thread, through the event loop from any other (the caller waits). False,
// without running fn, when no application object exists.
bool CallOnGuiThread(const std::function<void()>& fn);
