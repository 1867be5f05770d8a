// Sent messages: handled on the GUI thread, the sender waits; a window that
// is gone takes them harmlessly.
#include "ui/Dialog.h"
#include "ui/WindowProxy.h"
#include "ui/testing/OnWorker.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {
// A private message number above WM_USER, which only Receiver handles.
constexpr unsigned WM_TEST = WM_USER + 77;

DialogResource EmptyResource() { return {910, "Сообщения", 100, 40, DS_MODALFRAME, {}}; }

// The handler records the thread it ran on and a count, and returns w + l so the sender can check
// the result.
class Receiver : public CDialog {
public:
    Receiver() : CDialog(EmptyResource())
    {
        MapMessage(WM_TEST, [this](WPARAM w, LPARAM l) {
            handledOn = QThread::currentThread();
            ++handled;
            return static_cast<LRESULT>(w) + l;
        });
    }
    QThread* handledOn = nullptr;
    int handled = 0;
};

TEST(SentMessages, FromTheGuiThreadAreDirectCalls)
{
    Receiver r;
    WindowRef ref = r.GetSafeHwnd();
    EXPECT_TRUE(IsWindow(ref));
    // 40 + 2 gives 42, computed in the same call on the GUI thread.
    EXPECT_EQ(SendMessage(ref, WM_TEST, 40, 2), 42);
    EXPECT_EQ(r.handled, 1);
    EXPECT_EQ(r.handledOn, QThread::currentThread());
    // A message with no mapped handler returns 0.
    EXPECT_EQ(SendMessage(ref, WM_USER + 78, 1, 1), 0);  // no handler
    EXPECT_EQ(WidgetOf(ref), &r);
}

// The worker sends 10 + 0, 10 + 1 and 10 + 2, which sum to 33. handled is already 3 when the
// worker resumes, so each send waited for its handler.
TEST(SentMessages, FromAWorkerRunOnTheGuiThreadAndTheSenderWaits)
{
    Receiver r;
    WindowRef ref = r.GetSafeHwnd();
    LRESULT result = 0;
    int handledWhenReturned = -1;
    OnWorker([&] {
        for (int i = 0; i < 3; ++i)
            result += SendMessage(ref, WM_TEST, 10, i);
        handledWhenReturned = r.handled;
    });
    EXPECT_EQ(result, 33);
    EXPECT_EQ(handledWhenReturned, 3);
    EXPECT_EQ(r.handledOn, QThread::currentThread());
}

TEST(SentMessages, ToADestroyedWindowAreHarmless)
{
    auto* r = new Receiver;
    WindowRef ref = r->GetSafeHwnd();
    delete r;
    EXPECT_FALSE(IsWindow(ref));
    EXPECT_EQ(SendMessage(ref, WM_TEST, 1, 1), 0);
    EXPECT_EQ(WidgetOf(ref), nullptr);
    // These are atomics because the worker writes them while the GUI thread reads them afterwards.
    std::atomic<LRESULT> fromWorker{-1};
    std::atomic<bool> aliveOnWorker{true};
    OnWorker([&] {
        aliveOnWorker = IsWindow(ref);
        fromWorker = SendMessage(ref, WM_TEST, 1, 1);
    });
    EXPECT_FALSE(aliveOnWorker);
    EXPECT_EQ(fromWorker, 0);
    // A default-constructed WindowRef is never a window.
    EXPECT_FALSE(IsWindow(WindowRef()));
}

// The handler deletes its own receiver, yet the sender still gets 5. The next send finds the
// window gone and returns 0.
TEST(SentMessages, AHandlerMayDestroyItsWindow)
{
    auto* r = new Receiver;
    r->MapMessage(WM_TEST + 1, [r](WPARAM, LPARAM) {
        delete r;
        return LRESULT{5};
    });
    WindowRef ref = r->GetSafeHwnd();
    LRESULT first = 0, second = -1;
    OnWorker([&] {
        first = SendMessage(ref, WM_TEST + 1, 0, 0);
        second = SendMessage(ref, WM_TEST, 1, 1);
    });
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 0);
    EXPECT_FALSE(IsWindow(ref));
}
}
