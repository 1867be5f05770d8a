#pragma once
// The password file: the password's bytes, zero-padded to whole 16-byte
// blocks, each block encrypted alone with AES-128 (ECB). No header, no length.
#include <array>
#include <string>

using PasswordKey = std::array<unsigned char, 16>;

// The key used when the settings name none.
const PasswordKey& BuiltInPasswordKey();
// 32 hex digits to a key; false (key untouched) for any other text.
bool ParsePasswordKey(const std::string& hex, PasswordKey& key);
std::string FormatPasswordKey(const PasswordKey& key);

// Encrypts the whole 16-byte blocks of buffer in place; returns length, or
// -1 when the cipher failed.
int EncryptBlocks(const PasswordKey& key, unsigned char* buffer, int length);
// The decrypted bytes of every whole block, zero bytes included.
std::string DecryptBlocks(const unsigned char* buffer, const PasswordKey& key, int length);

class CPasswordFile {
public:
    CPasswordFile(std::string path, const PasswordKey& key = BuiltInPasswordKey());

    // False for an empty password (the file keeps the previous one) and when
    // the file cannot be written. The file gets mode 0600 and is replaced
    // through a rename, so a failed write leaves the old one whole.
    bool Write(const std::string& password);
    // The decrypted bytes, padding included; empty when there is no file.
    std::string Read() const;

private:
    std::string Path;
    PasswordKey Key;
};
