#include "loader/core/LoadJournal.h"

#include "platform/DebugPrint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {
// Database names may hold any character; the three that end a field are escaped.
std::string Escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            char b[4];
            std::snprintf(b, sizeof b, "%%%02X", static_cast<unsigned char>(c));
            out += b;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool SyncFolder(const std::string& file)
{
    std::string folder = file.substr(0, file.find_last_of('/') + 1);
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}
}

LoadJournal::LoadJournal(const std::string& folder)
{
    path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += "KVTDBConverter.journal";

    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key, database, state;
        if (!std::getline(fields, key, '\t') || !std::getline(fields, database, '\t') ||
            !std::getline(fields, state))
            continue;
        Mark m;
        try {
            if (state == "committed")
                m.St = State::Committed;
            else if (state.starts_with("pending "))
                m = {State::Pending, std::stoll(state.substr(8))};
            else
                continue;
            files[key][Unescape(database)] = m;
        } catch (const std::exception&) {
            DebugPrint("journal %s: line left out", path.c_str());
        }
    }
}

LoadJournal::Mark LoadJournal::Get(const std::string& fileKey, const std::string& database) const
{
    auto f = files.find(fileKey);
    if (f == files.end())
        return {};
    auto d = f->second.find(database);
    return d == f->second.end() ? Mark{} : d->second;
}

void LoadJournal::Set(const std::string& fileKey, const std::string& database, Mark mark)
{
    if (mark.St == State::None) {
        auto f = files.find(fileKey);
        if (f != files.end()) {
            f->second.erase(database);
            if (f->second.empty())
                files.erase(f);
        }
        return;
    }
    files[fileKey][database] = mark;
}

void LoadJournal::Forget(const std::string& fileKey)
{
    files.erase(fileKey);
}

bool LoadJournal::Save()
{
    std::string text;
    for (const auto& [key, databases] : files)
        for (const auto& [database, m] : databases) {
            text += key + '\t' + Escape(database) + '\t';
            text += m.St == State::Committed ? std::string("committed") : "pending " + std::to_string(m.Xid);
            text += '\n';
        }
    std::string temp = path + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        DebugPrint("journal %s: %s", temp.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = WriteAll(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0 && SyncFolder(path);
    if (!ok) {
        DebugPrint("journal %s: %s", path.c_str(), std::strerror(errno));
        unlink(temp.c_str());
    }
    return ok;
}
