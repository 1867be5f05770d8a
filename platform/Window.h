#pragma once
// Windows as message receivers, without any toolkit: a WindowRef is the handle
// a worker or the access layer keeps; SendMessage delivers a message and waits
// until the window has handled it (the window marshals onto its own thread).
#include <cstdint>
#include <memory>

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr unsigned WM_USER = 0x0400;

class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    // False once the window behind the target is gone.
    virtual bool IsAlive() const { return true; }
    // Called on the sender's thread; returns when the window has handled it.
    virtual LRESULT OnSentMessage(unsigned msg, WPARAM wParam, LPARAM lParam) = 0;
};

class WindowRef {
public:
    WindowRef() = default;
    WindowRef(std::shared_ptr<MessageTarget> t) : target(t) {}
    std::shared_ptr<MessageTarget> Lock() const { return target.lock(); }

private:
    std::weak_ptr<MessageTarget> target;
};

// True while the window exists.
bool IsWindow(const WindowRef& w);
// Harmless (returns 0) for a window that is gone or was never set.
LRESULT SendMessage(const WindowRef& w, unsigned msg, WPARAM wParam, LPARAM lParam);
