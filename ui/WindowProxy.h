#pragma once
// The message target behind a window's WindowRef. It outlives its widget:
// once the widget is gone it reports itself dead and drops what is sent.
#include "platform/Window.h"

#include <atomic>
#include <functional>

class QWidget;

class WindowProxy : public MessageTarget {
public:
    using Handler = std::function<LRESULT(unsigned msg, WPARAM wParam, LPARAM lParam)>;

    WindowProxy(QWidget* widget, Handler handler);
    // Called by the widget's destructor, on the GUI thread.
    void Detach();
    // The widget, or nullptr once it is gone. GUI thread only.
    QWidget* Widget() const;

    bool IsAlive() const override;
    LRESULT OnSentMessage(unsigned msg, WPARAM wParam, LPARAM lParam) override;

private:
    LRESULT Deliver(unsigned msg, WPARAM wParam, LPARAM lParam);

    std::atomic<bool> alive{true};
    QWidget* widget;     // touched on the GUI thread only
    Handler handler;     // likewise
};

// The widget behind a reference made by a window of this layer, or nullptr.
// GUI thread only.
QWidget* WidgetOf(const WindowRef& ref);
