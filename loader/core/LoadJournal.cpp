/*
 * Keeps, for each file key, the file's path and one mark per database: state, token, loaded
 * length, digest and ledger schema and table. The constructor reads these from a tab-separated
 * text file in the given folder. A missing file gives an empty journal. A damaged one is renamed
 * aside, noted in damaged, and the journal starts empty. Get, Set, SetFilePath and MarkDone change
 * only the in-memory map, and nothing reaches the disk until Save rewrites the whole file through
 * a temporary copy.
 */
#include "loader/core/LoadJournal.h"

#include "platform/DebugPrint.h"
#include "platform/ErrorText.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {
// Database, schema and table names and paths may hold any character; the
// three that end a field are escaped.
std::string Escape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
            char b[4];
            // Each of the four characters becomes '%' and two uppercase hex digits: a tab becomes
            // "%09" and '%' itself becomes "%25", so Unescape never mistakes a literal '%' for an
            // escape.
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
        // A '%' that lacks two hex digits after it is kept as it is, so "50%" reads back as "50%".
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
        // A short write continues from where it stopped, and EINTR is retried. A return of 0 fails
        // without setting errno, which is why Save presets errno to EIO.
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
    // A path with no '/' gives an empty folder, so the current directory is synced. Syncing the
    // folder is what makes a rename into it durable.
    std::string folder = file.substr(0, file.find_last_of('/') + 1);
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}
}

namespace {
// A decimal number that an int64_t holds.
bool Digits(const std::string& text, int64_t& n)
{
    // Nineteen digits stay below 2^64, so the uint64_t cannot wrap; only the final comparison
    // decides whether the value fits in int64_t.
    if (text.empty() || text.size() > 19)
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    n = static_cast<int64_t>(value);
    return value <= static_cast<uint64_t>(INT64_MAX);
}

// A mark's state field: "pending", "committed" or "done", the token and,
// after colons, the length and the digest of those bytes (none in older
// journals: 0 and ""). Older journals call a pending mark "ledger".
bool ReadState(const std::string& field, LoadJournal::Mark& m)
{
    // The trailing space is part of each word, so "done12" matches none of them.
    static const std::pair<const char*, LoadJournal::State> states[] = {
        {"pending ", LoadJournal::State::Pending},
        {"ledger ", LoadJournal::State::Pending},
        {"committed ", LoadJournal::State::Committed},
        {"done ", LoadJournal::State::Done},
    };
    for (const auto& [word, state] : states) {
        const std::string w = word;
        if (!field.starts_with(w))
            continue;
        std::vector<std::string> parts;
        std::istringstream split(field.substr(w.size()));
        for (std::string part; std::getline(split, part, ':');)
            parts.push_back(part);
        // Example: "done 12:4096:ab3f" gives Token 12, Length 4096 and Digest "ab3f", while
        // "committed 5" gives Length 0 and Digest "". A zero token is refused.
        if (parts.empty() || parts.size() > 3 || !Digits(parts[0], m.Token))
            return false;
        m.Length = 0;
        if (parts.size() > 1 && !Digits(parts[1], m.Length))
            return false;
        m.Digest = parts.size() > 2 ? parts[2] : "";
        if (!std::all_of(m.Digest.begin(), m.Digest.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
            return false;
        m.St = state;
        return m.Token > 0;
    }
    return false;
}
}

LoadJournal::LoadJournal(const std::string& folder)
{
    path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += "KVTDBConverter.journal";

    // A mark: key, database, state and the ledger's schema and table. A
    // file's path: key, "", "file", path. Every line ends with a newline.
    struct stat st;
    // A journal that does not exist yet is the normal empty start. lstat together with O_NOFOLLOW
    // means a link or non-regular file at this name is set aside rather than read.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            SetAside(ErrorText(errno));
        return;
    }
    int fd = S_ISREG(st.st_mode) ? open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd < 0) {
        SetAside(S_ISREG(st.st_mode) ? ErrorText(errno) : "не обычный файл");
        return;
    }
    std::string text;
    char buf[65536];
    ssize_t n;
    // Reads until end of file or a real error, retrying on EINTR.
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    const int readError = n < 0 ? errno : 0;
    close(fd);
    if (readError != 0) {
        SetAside(ErrorText(readError));
        return;
    }
    // A last line without its newline means the previous write was cut short, so the whole file is
    // set aside.
    if (!text.empty() && text.back() != '\n') {
        SetAside("последняя строка оборвана");
        return;
    }
    // Because the text ends with '\n', find always succeeds here. Any one unreadable line discards
    // every line already read, so a partly read journal is never used.
    for (size_t at = 0, line = 1; at < text.size(); ++line) {
        const size_t eol = text.find('\n', at);
        std::vector<std::string> fields;
        std::istringstream split(text.substr(at, eol - at));
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        at = eol + 1;
        Mark m;
        bool ok = false;
        // A path line has an empty second field. An empty path would have yielded only three
        // fields, and Save never writes one.
        if (fields.size() == 4 && fields[1].empty() && fields[2] == "file" && !fields[0].empty()) {
            files[fields[0]].Path = Unescape(fields[3]);
            ok = true;
        } else if (fields.size() == 5 && !fields[0].empty() && !fields[1].empty() && !fields[3].empty() &&
                   !fields[4].empty() && ReadState(fields[2], m)) {
            m.Ledger = {Unescape(fields[3]), Unescape(fields[4])};
            // The key is stored unescaped, exactly as Save writes it. A later line for the same
            // key and database replaces an earlier one.
            files[fields[0]].Marks[Unescape(fields[1])] = m;
            ok = true;
        }
        if (!ok) {
            files.clear();
            SetAside("строка " + std::to_string(line) + " не читается");
            return;
        }
    }
    // A path without marks tells nothing.
    std::erase_if(files, [](const auto& f) { return f.second.Marks.empty(); });
}

void LoadJournal::SetAside(const std::string& why)
{
    // Under a name of its own, beside it: a later look may still tell
    // something; the journal begins empty.
    const std::string aside = path + ".damaged-" + std::to_string(time(nullptr));
    damaged = "Журнал загрузки " + path + " не читается целиком (" + why + ")";
    if (std::rename(path.c_str(), aside.c_str()) == 0)
        damaged += "; он сохранен как " + aside + " и составляется заново по реестрам баз данных";
    else
        damaged += "; он составляется заново по реестрам баз данных";
    DebugPrint("journal %s: %s", path.c_str(), damaged.c_str());
}

LoadJournal::Mark LoadJournal::Get(const std::string& fileKey, const std::string& database) const
{
    auto f = files.find(fileKey);
    if (f == files.end())
        return {};
    auto d = f->second.Marks.find(database);
    // A key or database with no mark yields a default-constructed Mark.
    return d == f->second.Marks.end() ? Mark{} : d->second;
}

void LoadJournal::Set(const std::string& fileKey, const std::string& database, Mark mark)
{
    // State::None deletes the mark, and the key goes with its last mark, so no entry without marks
    // is left behind.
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
    // A path is recorded only for a key that already holds marks.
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
    // Committed marks become Done, and every other mark is dropped, earlier Done marks included.
    // Example: {A committed, B pending, C done} becomes {A done}.
    for (auto d = f->second.Marks.begin(); d != f->second.Marks.end();) {
        if (d->second.St == State::Committed) {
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
        // The scan stops at limit rows; a limit of 0 gives none.
        if (rows.size() >= limit)
            break;
        auto d = file.Marks.find(database);
        // Only Done marks whose ledger matches the given place exactly are returned.
        if (d != file.Marks.end() && d->second.St == State::Done && d->second.Ledger == ledger)
            rows.push_back({key, d->second.Token, d->second.Length, d->second.Digest});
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
                text += "pending ";
            else if (m.St == State::Done)
                text += "done ";
            else
                text += "committed ";
            text += std::to_string(m.Token);
            // Length and digest are written only when either is set, so a mark without them is
            // written in the older "committed 7" form that ReadState still accepts.
            if (m.Length > 0 || !m.Digest.empty())
                text += ":" + std::to_string(m.Length) + (m.Digest.empty() ? "" : ":" + m.Digest);
            text += '\t' + Escape(m.Ledger.Schema) + '\t' + Escape(m.Ledger.Table) + '\n';
        }
    }
    std::string temp = path + ".tmp";
    // Created fresh: a link left at the temporary name is not written through.
    if (unlink(temp.c_str()) != 0 && errno != ENOENT)
        DebugPrint("journal %s: %s", temp.c_str(), std::strerror(errno));
    // O_EXCL after the unlink makes the open fail instead of reusing a file that reappeared at the
    // temporary name.
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        saveError = errno;
        DebugPrint("journal %s: %s", temp.c_str(), std::strerror(errno));
        return false;
    }
    // Preset so that a write returning 0, which sets no errno, still records an error.
    errno = EIO;
    int error = 0;
    if (!WriteAll(fd, text) || fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    // The rename swaps in the new text in one step, so a failed rename leaves the previous journal
    // in place. The temporary file is removed and saveError holds the cause.
    if (error == 0 && (std::rename(temp.c_str(), path.c_str()) != 0 || !SyncFolder(path)))
        error = errno;
    if (error != 0) {
        saveError = error;
        DebugPrint("journal %s: %s", path.c_str(), std::strerror(error));
        unlink(temp.c_str());
    }
    return error == 0;
}
