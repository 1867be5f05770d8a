/*
 * Test doubles that hook platform output. TraceCapture collects debug-print lines, and
 * MessageBoxScript records each message box and answers it from a queue. RecordingWindow records
 * the messages sent to it. State sits behind a mutex in a shared_ptr captured by each hook, so a
 * hook still running after the object is destroyed has state to use. Destructors restore the hook
 * that was installed before, so nested captures must be destroyed in reverse order.
 */
#include "testsupport/Capture.h"

#include "platform/DebugPrint.h"
#include "platform/MessageBox.h"

struct TraceCapture::State {
    std::mutex mutex;
    std::vector<std::string> lines;
};

TraceCapture::TraceCapture() : state(std::make_shared<State>())
{
    // The lambda captures the shared state rather than this.
    auto s = state;
    previous = SetDebugPrintSink([s](const std::string& line) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->lines.push_back(line);
    });
}

TraceCapture::~TraceCapture() { SetDebugPrintSink(previous); }

std::vector<std::string> TraceCapture::Lines() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    // Returns a copy made under the lock, so callers never touch the live vector.
    return state->lines;
}

std::string TraceCapture::All() const
{
    std::string all;
    // Each line gets a trailing newline, the last one too.
    for (const auto& l : Lines())
        all += l + "\n";
    return all;
}

struct MessageBoxScript::State {
    std::mutex mutex;
    std::deque<int> answers;
    std::vector<Box> shown;
};

MessageBoxScript::MessageBoxScript() : state(std::make_shared<State>())
{
    auto s = state;
    previous = SetMessageBoxHandler([s](const std::string& text, unsigned type) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->shown.push_back({text, type});
        // With no scripted answer left, every box is answered IDOK.
        if (s->answers.empty())
            return static_cast<int>(IDOK);
        int a = s->answers.front();
        s->answers.pop_front();
        return a;
    });
}

MessageBoxScript::~MessageBoxScript() { SetMessageBoxHandler(previous); }

void MessageBoxScript::Answer(int id)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->answers.push_back(id);
}

std::vector<MessageBoxScript::Box> MessageBoxScript::Shown() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->shown;
}

LRESULT RecordingWindow::OnSentMessage(unsigned msg, WPARAM wParam, LPARAM lParam)
{
    Message m{msg, wParam, lParam, {}};
    // These two message ids carry a C string, in wParam and in lParam respectively. It is copied
    // during the call, so the pointer is not kept.
    if (msg == WM_USER + 20 && wParam)
        m.Text = reinterpret_cast<const char*>(wParam);
    else if (msg == WM_USER + 1 && lParam)
        m.Text = reinterpret_cast<const char*>(lParam);
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(m);
    return 0;
}

std::vector<RecordingWindow::Message> RecordingWindow::Messages() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
}

std::string RecordingWindow::AllText() const
{
    std::string all;
    // A message without text still adds an empty line.
    for (const auto& m : Messages())
        all += m.Text + "\n";
    return all;
}
