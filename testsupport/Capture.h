#pragma once
// Captured traces, scripted message boxes and a recording message target.
#include "platform/Window.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Collects every DebugPrint line while it lives.
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    std::vector<std::string> Lines() const;
    std::string All() const;

private:
    struct State;
    std::shared_ptr<State> state;
    std::function<void(const std::string&)> previous;
};

// Answers every message box while it lives: queued answers first, then IDOK.
// The handler it replaced comes back when it ends.
class MessageBoxScript {
public:
    struct Box {
        std::string Text;
        unsigned Type;
    };
    MessageBoxScript();
    ~MessageBoxScript();
    void Answer(int id);
    std::vector<Box> Shown() const;

private:
    struct State;
    std::shared_ptr<State> state;
    std::function<int(const std::string&, unsigned)> previous;
};

// A window that records what was sent to it (texts of WM_DB_LOG are copied).
class RecordingWindow : public MessageTarget {
public:
    struct Message {
        unsigned Msg;
        WPARAM WParam;
        LPARAM LParam;
        std::string Text;  // the text behind wParam (WM_DB_LOG) or lParam (WM_DB_ERROR_TEXT)
    };
    LRESULT OnSentMessage(unsigned msg, WPARAM wParam, LPARAM lParam) override;
    std::vector<Message> Messages() const;
    std::string AllText() const;

private:
    mutable std::mutex mutex;
    std::vector<Message> messages;
};
