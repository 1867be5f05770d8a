#pragma once
// A private profile (INI) file: sections and keys matched without regard to
// case, every other line of the file kept as it was. UTF-8 text, LF line
// ends. Each call reads the file afresh; each write rewrites it through a
// temporary file of its own and a rename, so a reader never sees half a
// file. The file is its user's alone (mode 0600).
#include <optional>
#include <string>

class IniProfile {
public:
    explicit IniProfile(std::string path);
    const std::string& Path() const { return path; }

    // The value, or def when the file, section or key is missing.
    std::string GetString(const std::string& section, const std::string& key, const std::string& def) const;
    // The leading decimal integer of the value (sign allowed), 0 when it has
    // none; def when the key is missing.
    int GetInt(const std::string& section, const std::string& key, int def) const;

    // Replaces the key's value where it stands (its spelling kept), or adds
    // it at the end of its section, or adds the section. False on failure,
    // and for a value with a line break (the file cannot hold it).
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInt(const std::string& section, const std::string& key, int value);

private:
    std::optional<std::string> Find(const std::string& section, const std::string& key) const;
    std::string path;
};
