#pragma once
// The loader's log: time-stamped UTF-8 lines appended to one file; a log that
// grew past its limit is moved to the single old log before the next line; a
// text equal to the previous one is written once unless repeats are allowed.
// The file is created with mode 0600; control characters of a text are
// written escaped. Lines that could not be written for want of space are
// held (up to a limit) and written, with their own times, before the next
// line once there is space again.
// Calls from several threads are serialised.
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

namespace LogFileError {
struct LogFileErrorWrite {};
}  // namespace LogFileError

class CLogFile {
public:
    CLogFile();
    CLogFile(std::string logPath, std::string oldLogPath, int allowRepeats, int maxSize);
    CLogFile(const CLogFile& other);
    CLogFile& operator=(const CLogFile& other);

    // 0 when the text was suppressed as a repeat, else 1 (also when the file
    // could not be opened). Throws LogFileError::LogFileErrorWrite when the
    // line cannot be written.
    int Write(const std::string& text);
    // Writes the lines held back; "" once none is left, else why they
    // cannot be written yet.
    std::string Flush();

private:
    bool WriteHeld();

    std::string LogPath;
    std::string OldLogPath;
    int MaxSize;
    int AllowRepeats;
    std::string LastText;
    std::deque<std::string> Held;
    int HeldBack = 0;  // lines beyond the limit, not held
    int HeldError = 0;
    mutable std::mutex Serial;
};

// text with each control character written as an escape (\n, \r, \t,
// \xNN), so a text cannot end its line and add lines of its own.
std::string EscapeLogText(const std::string& text);

// "dd.mm.yyyy hh:mm:ss" of the local time; the date alone at 00:00:00.
std::string FormatLogTime(time_t when);
