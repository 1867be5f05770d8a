/*
 * Reads and writes key=value settings under [section] headers of a text file, with section and key
 * names compared regardless of case. Nothing is cached: each lookup reads the whole file again
 * through Find, which GetString and GetInt share. A write reads the lines, edits or adds one in
 * memory, then writes all of them to a temporary file that is renamed over the original.
 */
#include "platform/IniProfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Trim(const std::string& s)
{
    // Blanks are spaces, tabs and carriage returns; a line made only of them gives "".
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool SameName(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // A CRLF file loses its '\r' here, and WriteString writes every line back with '\n' alone.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "[name]" gives name; any other line gives false.
bool SectionName(const std::string& line, std::string& name)
{
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']')
        return false;
    // "[ Main ]" gives "Main".
    name = Trim(t.substr(1, t.size() - 2));
    return true;
}

// "key=value" gives both; comments and other lines give false.
bool KeyValue(const std::string& line, std::string& key, std::string& value)
{
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#')
        return false;
    // The first '=' splits, so "a = b=c" gives key "a" and value "b=c".
    size_t eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    key = Trim(t.substr(0, eq));
    value = Trim(t.substr(eq + 1));
    return !key.empty();
}

}  // namespace

IniProfile::IniProfile(std::string p) : path(std::move(p)) {}

std::optional<std::string> IniProfile::Find(const std::string& section, const std::string& key) const
{
    bool inSection = false;
    for (const std::string& line : ReadLines(path)) {
        std::string name, k, v;
        // A section header seen again turns matching back on, so the first matching key in any
        // block of that section wins.
        if (SectionName(line, name))
            inSection = SameName(name, section);
        else if (inSection && KeyValue(line, k, v) && SameName(k, key))
            return v;
    }
    return std::nullopt;
}

std::string IniProfile::GetString(const std::string& section, const std::string& key,
                                  const std::string& def) const
{
    return Find(section, key).value_or(def);
}

int IniProfile::GetInt(const std::string& section, const std::string& key, int def) const
{
    std::optional<std::string> v = Find(section, key);
    // strtol takes leading digits only: "12abc" gives 12 and "abc" gives 0, not def.
    return v ? static_cast<int>(std::strtol(v->c_str(), nullptr, 10)) : def;
}

bool IniProfile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    // A line break would end the value and start lines of its own.
    if (value.find_first_of("\r\n") != std::string::npos)
        return false;
    std::vector<std::string> lines = ReadLines(path);
    bool inSection = false, sectionSeen = false, done = false;
    size_t insertAt = lines.size();
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        std::string name, k, v;
        if (SectionName(lines[i], name)) {
            // Only the first block of the section is searched; the next header ends it.
            if (inSection)
                break;
            inSection = SameName(name, section);
            if (inSection) {
                sectionSeen = true;
                insertAt = i + 1;
            }
        } else if (inSection) {
            if (KeyValue(lines[i], k, v) && SameName(k, key)) {
                // The key keeps the spelling it had in the file; blanks around '=' are dropped.
                lines[i] = k + "=" + value;
                done = true;
            } else if (!Trim(lines[i]).empty()) {
                // A new key goes after the section's last non-blank line: for "[A]", "x=1", "",
                // "[B]" insertAt becomes 2, ahead of the blank line.
                insertAt = i + 1;
            }
        }
    }
    if (!done) {
        if (sectionSeen) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), key + "=" + value);
        } else {
            lines.push_back("[" + section + "]");
            lines.push_back(key + "=" + value);
        }
    }

    std::string text;
    for (const std::string& line : lines)
        text += line + '\n';
    // A temporary file of its own: another copy of the program may be
    // saving the same file at the same moment.
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the XXXXXX with a unique name beside path, so the rename stays within one
    // file system.
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        // An interrupted write is tried again; a write of 0 bytes ends the loop as a failure.
        ok = n > 0 || (n < 0 && errno == EINTR);
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    ok = ok && fsync(fd) == 0;
    // close runs even after a failed write, so the descriptor is never left open.
    ok = close(fd) == 0 && ok;
    // The rename replaces path in one step, so a reader sees either the old file or the new one
    // whole.
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool IniProfile::WriteInt(const std::string& section, const std::string& key, int value)
{
    return WriteString(section, key, std::to_string(value));
}
