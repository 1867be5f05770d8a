#pragma once
// The wait cursor for the lifetime of the object; nested uses stack. The
// window layer installs what shows it; without it nothing is shown.
#include <functional>

void SetWaitCursorHooks(std::function<void()> begin, std::function<void()> end);

class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};
