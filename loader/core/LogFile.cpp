/*
 * Appends time-stamped lines to a size-limited log, holding back lines that could not be written
 * for want of space. Write and Flush each take Serial and go through WriteHeld, which moves an
 * oversized file to the old log, appends every held line plus a count of dropped ones in one batch
 * and, on failure, cuts off a partial write so the batch can be retried whole.
 */
#include "loader/core/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/StringHelpers.h"
#include "platform/ErrorText.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

constexpr int DefaultMaxSize = 10485760;
// Lines held while the disk is full; the rest are only counted.
constexpr size_t MaxHeld = 1000;

CLogFile::CLogFile() : MaxSize(DefaultMaxSize), AllowRepeats(0) {}

CLogFile::CLogFile(std::string logPath, std::string oldLogPath, int allowRepeats, int maxSize)
    : LogPath(std::move(logPath)), OldLogPath(std::move(oldLogPath)), MaxSize(maxSize), AllowRepeats(allowRepeats)
{
}

CLogFile::CLogFile(const CLogFile& other)
{
    *this = other;
}

CLogFile& CLogFile::operator=(const CLogFile& other)
{
    if (this == &other)
        return *this;
    // Self-assignment returns first, since locking Serial twice would deadlock; scoped_lock takes
    // both mutexes without deadlocking against a copy the other way round.
    std::scoped_lock lock(Serial, other.Serial);
    LogPath = other.LogPath;
    OldLogPath = other.OldLogPath;
    MaxSize = other.MaxSize;
    AllowRepeats = other.AllowRepeats;
    LastText = other.LastText;
    Held = other.Held;
    HeldBack = other.HeldBack;
    HeldError = other.HeldError;
    return *this;
}

std::string EscapeLogText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Printable ASCII and every byte from 0x80 up pass through, which keeps UTF-8 whole; a
        // byte 0x01 becomes \x01.
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
            continue;
        }
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

std::string FormatLogTime(time_t when)
{
    struct tm local;
    localtime_r(&when, &local);
    char buf[32];
    // The time is left out only at exactly midnight.
    if (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0)
        strftime(buf, sizeof buf, "%d.%m.%Y", &local);
    else
        strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &local);
    return buf;
}

int CLogFile::Write(const std::string& text)
{
    std::lock_guard<std::mutex> lock(Serial);
    // The check is against the last text accepted, written or held: with AllowRepeats 0, A, A, B,
    // A gives three lines.
    if (AllowRepeats == 0 && text == LastText)
        return 0;
    LastText = text;

    std::string line = FormatLogTime(std::time(nullptr)) + ": " + EscapeLogText(text) + "\n";
    if (Held.size() < MaxHeld)
        Held.push_back(std::move(line));
    else
        ++HeldBack;
    // The line stays held, and the next Write or Flush that succeeds writes it.
    if (!WriteHeld())
        throw LogFileError::LogFileErrorWrite{};
    return 1;
}

std::string CLogFile::Flush()
{
    std::lock_guard<std::mutex> lock(Serial);
    if (Held.empty() || WriteHeld())
        return {};
    return "не удалось записать лог-файл " + LogPath + " (" + ErrorText(HeldError) + ")";
}

bool CLogFile::WriteHeld()
{
    struct stat st;
    // Checked before each batch, so the file can pass MaxSize by one batch before it is moved.
    if (stat(LogPath.c_str(), &st) == 0 && st.st_size > MaxSize)
        std::rename(LogPath.c_str(), OldLogPath.c_str());

    // The log is the user's alone, and never written through a link.
    int fd = open(LogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        HeldError = errno;
        // Out of space or quota keeps the lines for a later try; any other error drops them and
        // counts as success, so Write does not throw.
        if (HeldError == ENOSPC || HeldError == EDQUOT)
            return false;
        // A log that cannot be opened is skipped.
        Held.clear();
        HeldBack = 0;
        return true;
    }
    std::string text;
    for (const std::string& line : Held)
        text += line;
    if (HeldBack > 0)
        text += FormatLogTime(std::time(nullptr)) + ": "
            + FormatString("Не записано строк лога: %i (не было места на диске).", HeldBack) + "\n";
    // -1 when fstat fails, which rules out cutting back.
    off_t before = fstat(fd, &st) == 0 ? st.st_size : -1;
    size_t done = 0;
    int error = 0;
    while (done < text.size() && error == 0) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0)
            error = ENOSPC;
        else if (errno != EINTR)
            error = errno;
    }
    // A part of a line would be written twice later: it goes.
    if (error != 0 && done > 0 && before >= 0)
        ftruncate(fd, before);
    // An error reported only by close also fails the batch.
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        HeldError = error;
        return false;
    }
    Held.clear();
    HeldBack = 0;
    return true;
}
