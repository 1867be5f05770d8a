/*
 * Replaces the set's notify window with a Holder that queues log lines under a mutex and forwards
 * every other message to the set's own window. Release and Drop both stop the holding; Release
 * also sends the queued lines on in their order, while Drop discards them.
 */
#include "loader/core/HeldLogLines.h"

#include "access/DBMessages.h"
#include "loader/core/CDBConnectionSet.h"

#include <mutex>
#include <string>
#include <vector>

class HeldLogLines::Holder : public MessageTarget {
public:
    explicit Holder(WindowRef to) : to(std::move(to)) {}

    LRESULT OnSentMessage(unsigned msg, WPARAM wParam, LPARAM lParam) override
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            // A log message with a null text is not held; it falls through and passes to the
            // window.
            if (msg == WM_DB_LOG && holding && wParam) {
                lines.emplace_back(reinterpret_cast<const char*>(wParam));
                return 0;
            }
        }
        // Forwarding happens after the lock is let go, so no send runs under the mutex.
        return SendMessage(to, msg, wParam, lParam);
    }
    // The lines held until now; from now on lines pass.
    std::vector<std::string> Stop()
    {
        std::lock_guard<std::mutex> hold(lock);
        holding = false;
        std::vector<std::string> held;
        // The swap empties the queue under the lock, and since holding is already false, later
        // lines pass straight.
        held.swap(lines);
        return held;
    }
    void Send(const std::vector<std::string>& held) const
    {
        for (const std::string& line : held)
            SendMessage(to, WM_DB_LOG, reinterpret_cast<WPARAM>(line.c_str()), 0);
    }

private:
    const WindowRef to;
    std::mutex lock;
    bool holding = true;
    std::vector<std::string> lines;
};

HeldLogLines::HeldLogLines(CDBConnectionSet& c)
    : connections(c), window(c.NotifyWnd), holder(std::make_shared<Holder>(c.NotifyWnd))
{
    connections.SetNotifyWnd(WindowRef(holder));
}

HeldLogLines::~HeldLogLines()
{
    // The set's own window comes back before the release, so no new line reaches the holder while
    // the held ones go out.
    connections.SetNotifyWnd(window);
    Release();
}

void HeldLogLines::Release()
{
    holder->Send(holder->Stop());
}

void HeldLogLines::Drop()
{
    holder->Stop();
}
