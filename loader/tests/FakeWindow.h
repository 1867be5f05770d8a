#pragma once
// The loader's main window as the watcher's and the import's tests see it:
// what reaches it is kept as lines ("show: ", "log: ", "pane1: ", "inbox: ",
// "watching", "idle", "login: ", "delivered: ", "button on"), the login
// dialog answers from a queue, and the delivered reports are counted.
#include "loader/core/AccessImport.h"
#include "loader/core/LogFile.h"
#include "testsupport/PgTestEnv.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

class FakeWindow : public ImportWindow {
public:
    std::string Inbox;
    std::deque<bool> LoginAnswers;
    // What each login dialog was filled with.
    std::vector<DBConnectParams> LoginPresets;
    // Called with each status text, on the thread that shows it.
    std::function<void(const std::string&)> OnShow;
    // A real log beside the lines, when set.
    CLogFile* Log = nullptr;

    void ShowMessage(const std::string& text) override
    {
        Add("show: " + text);
        ToLog(text);
        if (OnShow)
            OnShow(text);
    }
    void WriteLog(const std::string& text) override
    {
        Add("log: " + text);
        ToLog(text);
    }
    std::string LogTrouble() override { return Log ? Log->Flush() : std::string(); }
    void AddDelivered(int count) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            delivered += count;
        }
        Add("delivered: " + std::to_string(count));
    }
    std::string GetInboxText() override { return Inbox; }
    void SetInboxFolder(const std::string& folder) override { Add("inbox: " + folder); }
    void SetWatching(bool watching) override { Add(watching ? "watching" : "idle"); }
    void SetConnectionText(const std::string& text) override { Add("pane1: " + text); }
    bool LoginDialog(const DBConnectParams& preset, DBConnectResult state, DBConnectParams& entered) override
    {
        Add("login: " + std::to_string(state));
        std::lock_guard<std::mutex> lock(mutex);
        LoginPresets.push_back(preset);
        bool ok = !LoginAnswers.empty() && LoginAnswers.front();
        if (!LoginAnswers.empty())
            LoginAnswers.pop_front();
        entered = AdminParams();
        return ok;
    }
    void EnableWatchButton(bool enable) override { Add(enable ? "button on" : "button off"); }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    bool Has(const std::string& line)
    {
        auto l = Lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }
    // Waits until line, or one of others, has come (the watcher runs on its
    // own thread).
    void WaitFor(const std::string& line, std::initializer_list<std::string> others = {})
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] {
            auto seen = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
            return seen(line) || std::any_of(others.begin(), others.end(), seen);
        });
    }
    int Delivered()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered;
    }

private:
    void ToLog(const std::string& text)
    {
        try {
            if (Log)
                Log->Write(text);
        } catch (const LogFileError::LogFileErrorWrite&) {
        }
    }
    void Add(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        }
        changed.notify_all();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    int delivered = 0;
};
