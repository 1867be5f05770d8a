#include "loader/core/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

constexpr int DefaultMaxSize = 10485760;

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
    std::scoped_lock lock(Serial, other.Serial);
    LogPath = other.LogPath;
    OldLogPath = other.OldLogPath;
    MaxSize = other.MaxSize;
    AllowRepeats = other.AllowRepeats;
    LastText = other.LastText;
    return *this;
}

std::string EscapeLogText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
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
    if (local.tm_hour == 0 && local.tm_min == 0 && local.tm_sec == 0)
        strftime(buf, sizeof buf, "%d.%m.%Y", &local);
    else
        strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &local);
    return buf;
}

int CLogFile::Write(const std::string& text)
{
    std::lock_guard<std::mutex> lock(Serial);
    if (AllowRepeats == 0 && text == LastText)
        return 0;
    LastText = text;

    struct stat st;
    if (stat(LogPath.c_str(), &st) == 0 && st.st_size > MaxSize)
        std::rename(LogPath.c_str(), OldLogPath.c_str());

    // The log is the user's alone, and never written through a link.
    int fd = open(LogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "a");
    if (!f) {
        if (fd >= 0)
            close(fd);
        return 1;
    }
    std::string line = FormatLogTime(std::time(nullptr)) + ": " + EscapeLogText(text) + "\n";
    bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        throw LogFileError::LogFileErrorWrite{};
    return 1;
}
