/*
 * Formats trace lines printf-style and hands each one to the installed sink, to stderr, or both.
 * The sink is swapped under a mutex and copied out before use, so no lock is held while it runs.
 * Whether stderr is on is read from KVT_DEBUG once, at first use.
 */
#include "platform/DebugPrint.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
std::mutex sinkMutex;
std::function<void(const std::string&)> sink;

bool StderrEnabled()
{
    static const bool enabled = [] {
        const char* v = std::getenv("KVT_DEBUG");
        return v && *v && std::strcmp(v, "0") != 0;
    }();
    return enabled;
}
}

std::function<void(const std::string&)> SetDebugPrintSink(std::function<void(const std::string&)> s)
{
    std::lock_guard<std::mutex> lock(sinkMutex);
    std::swap(sink, s);
    return s;
}

void DebugPrint(const char* format, ...)
{
    std::function<void(const std::string&)> current;
    {
        std::lock_guard<std::mutex> lock(sinkMutex);
        current = sink;
    }
    // Nothing is formatted when no one would see the line.
    if (!current && !StderrEnabled())
        return;
    va_list args;
    va_start(args, format);
    va_list copy;
    // vsnprintf consumes a va_list, so the length is measured on a copy and args is kept for the
    // real write. With n of 0 or less, the line is empty.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string line;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        line.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    if (current)
        current(line);
    if (StderrEnabled())
        std::fprintf(stderr, "%s\n", line.c_str());
}
