#include "ui/WindowProxy.h"

#include "ui/GuiThread.h"

WindowProxy::WindowProxy(QWidget* w, Handler h) : widget(w), handler(std::move(h)) {}

void WindowProxy::Detach()
{
    alive = false;
    widget = nullptr;
    handler = nullptr;
}

QWidget* WindowProxy::Widget() const { return widget; }

bool WindowProxy::IsAlive() const { return alive; }

LRESULT WindowProxy::Deliver(unsigned msg, WPARAM wParam, LPARAM lParam)
{
    // The widget may have gone while the message waited in the queue.
    if (!alive || !handler)
        return 0;
    // A copy: the handler may destroy the widget, and with it ours.
    Handler h = handler;
    return h(msg, wParam, lParam);
}

LRESULT WindowProxy::OnSentMessage(unsigned msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    CallOnGuiThread([&] { result = Deliver(msg, wParam, lParam); });
    return result;
}

QWidget* WidgetOf(const WindowRef& ref)
{
    auto target = ref.Lock();
    auto* proxy = dynamic_cast<WindowProxy*>(target.get());
    return proxy ? proxy->Widget() : nullptr;
}
