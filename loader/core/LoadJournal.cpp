#include "loader/core/LoadJournal.h"

#include "platform/DebugPrint.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {
// Database, schema and table names and paths may hold any character; the
// three that end a field are escaped.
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
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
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

    // A mark: key, database, state and, for a mark that names its ledger,
    // the ledger's schema and table. A file's path: key, "", "file", path.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        if (fields.size() < 3)
            continue;
        const std::string& key = fields[0];
        const std::string& state = fields[2];
        if (fields[1].empty()) {
            if (state == "file" && fields.size() == 4)
                files[key].Path = Unescape(fields[3]);
            continue;
        }
        Mark m;
        try {
            if (state == "committed")
                m.St = State::Committed;
            else if (state.starts_with("committed "))
                m = {State::Committed, std::stoll(state.substr(10))};
            else if (state.starts_with("ledger "))
                m = {State::Pending, std::stoll(state.substr(7))};
            else if (state.starts_with("done "))
                m = {State::Done, std::stoll(state.substr(5))};
            else if (state.starts_with("pending ") && std::stoll(state.substr(8)) >= 0)
                m.St = State::Pending;  // an older journal's transaction id: it cannot be checked
            else
                continue;
        } catch (const std::exception&) {
            DebugPrint("journal %s: line left out", path.c_str());
            continue;
        }
        if (fields.size() == 5)
            m.Ledger = {Unescape(fields[3]), Unescape(fields[4])};
        else if (fields.size() != 3)
            continue;
        files[key].Marks[Unescape(fields[1])] = m;
    }
    // A path without marks tells nothing.
    std::erase_if(files, [](const auto& f) { return f.second.Marks.empty(); });
}

LoadJournal::Mark LoadJournal::Get(const std::string& fileKey, const std::string& database) const
{
    auto f = files.find(fileKey);
    if (f == files.end())
        return {};
    auto d = f->second.Marks.find(database);
    return d == f->second.Marks.end() ? Mark{} : d->second;
}

void LoadJournal::Set(const std::string& fileKey, const std::string& database, Mark mark)
{
    if (mark.St == State::None) {
        auto f = files.find(fileKey);
        if (f != files.end()) {
            f->second.Marks.erase(database);
            if (f->second.Marks.empty())
                files.erase(f);
        }
        return;
    }
    files[fileKey].Marks[database] = mark;
}

void LoadJournal::SetFilePath(const std::string& fileKey, const std::string& filePath)
{
    auto f = files.find(fileKey);
    if (f != files.end())
        f->second.Path = filePath;
}

std::string LoadJournal::FilePath(const std::string& fileKey) const
{
    auto f = files.find(fileKey);
    return f == files.end() ? std::string() : f->second.Path;
}

void LoadJournal::MarkDone(const std::string& fileKey)
{
    auto f = files.find(fileKey);
    if (f == files.end())
        return;
    for (auto d = f->second.Marks.begin(); d != f->second.Marks.end();) {
        if (d->second.St == State::Committed && d->second.Token != 0) {
            d->second.St = State::Done;
            ++d;
        } else {
            d = f->second.Marks.erase(d);
        }
    }
    if (f->second.Marks.empty())
        files.erase(f);
}

std::vector<std::string> LoadJournal::Keys() const
{
    std::vector<std::string> keys;
    for (const auto& [key, file] : files)
        keys.push_back(key);
    return keys;
}

std::vector<std::pair<std::string, LoadJournal::Mark>> LoadJournal::Marks(const std::string& database) const
{
    std::vector<std::pair<std::string, Mark>> marks;
    for (const auto& [key, file] : files) {
        auto d = file.Marks.find(database);
        if (d != file.Marks.end())
            marks.emplace_back(key, d->second);
    }
    return marks;
}

std::vector<LedgerRow> LoadJournal::DoneRows(const std::string& database, const LedgerPlace& ledger,
                                             size_t limit) const
{
    std::vector<LedgerRow> rows;
    for (const auto& [key, file] : files) {
        if (rows.size() >= limit)
            break;
        auto d = file.Marks.find(database);
        if (d != file.Marks.end() && d->second.St == State::Done && d->second.Ledger == ledger)
            rows.push_back({key, d->second.Token});
    }
    return rows;
}

bool LoadJournal::Save()
{
    std::string text;
    for (const auto& [key, file] : files) {
        if (!file.Path.empty())
            text += key + "\t\tfile\t" + Escape(file.Path) + '\n';
        for (const auto& [database, m] : file.Marks) {
            text += key + '\t' + Escape(database) + '\t';
            if (m.St == State::Pending)
                text += m.Token == 0 ? "pending 0" : "ledger " + std::to_string(m.Token);
            else if (m.St == State::Done)
                text += "done " + std::to_string(m.Token);
            else
                text += m.Token == 0 ? std::string("committed") : "committed " + std::to_string(m.Token);
            if (!m.Ledger.Empty())
                text += '\t' + Escape(m.Ledger.Schema) + '\t' + Escape(m.Ledger.Table);
            text += '\n';
        }
    }
    std::string temp = path + ".tmp";
    // Created fresh: a link left at the temporary name is not written through.
    if (unlink(temp.c_str()) != 0 && errno != ENOENT)
        DebugPrint("journal %s: %s", temp.c_str(), std::strerror(errno));
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        saveError = errno;
        DebugPrint("journal %s: %s", temp.c_str(), std::strerror(errno));
        return false;
    }
    errno = EIO;
    int error = 0;
    if (!WriteAll(fd, text) || fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && (std::rename(temp.c_str(), path.c_str()) != 0 || !SyncFolder(path)))
        error = errno;
    if (error != 0) {
        saveError = error;
        DebugPrint("journal %s: %s", path.c_str(), std::strerror(error));
        unlink(temp.c_str());
    }
    return error == 0;
}
