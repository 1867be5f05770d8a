/*
 * Keeps the database password encrypted in a file. Write zero-pads it to whole 16-byte blocks,
 * encrypts them with AES-128 ECB through OpenSSL's EVP calls and replaces the file through a fresh
 * temporary file and a rename; Read loads the whole file and decrypts its whole blocks, padding
 * zeros included. A key is the built-in one or one parsed from 32 hex digits.
 */
#include "loader/core/PasswordFile.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

const PasswordKey& BuiltInPasswordKey()
{
    // Built once, on the first call, and shared by every caller.
    static const PasswordKey key = {0x5b, 0x1e, 0x93, 0x4c, 0x07, 0xd2, 0x68, 0xaf,
                                    0x31, 0xc5, 0x7a, 0x0e, 0xe4, 0x29, 0x86, 0x5d};
    return key;
}

bool ParsePasswordKey(const std::string& hex, PasswordKey& key)
{
    if (hex.size() != 32)
        return false;
    PasswordKey parsed;
    for (size_t i = 0; i < parsed.size(); ++i) {
        unsigned value = 0;
        // Two digits a byte, the high one first: "a5" gives 10*16+5 = 165; either case is
        // accepted.
        for (char c : hex.substr(i * 2, 2)) {
            int digit = c >= '0' && c <= '9' ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (digit < 0)
                return false;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        parsed[i] = static_cast<unsigned char>(value);
    }
    // Assigned only once all 16 bytes parsed.
    key = parsed;
    return true;
}

std::string FormatPasswordKey(const PasswordKey& key)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : key) {
        // Always lower case: 165 gives "a5".
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// One pass of AES-128-ECB without padding over the whole blocks.
static bool RunCipher(const PasswordKey& key, bool encrypt, const unsigned char* in, unsigned char* out,
                      int length)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    int n = 0;
    // Padding off keeps the output as long as the input; n == length shows the one update produced
    // every block, so no final call is needed.
    return ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1
        && EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1
        && EVP_CipherUpdate(ctx.get(), out, &n, in, length) == 1 && n == length;
}

int EncryptBlocks(const PasswordKey& key, unsigned char* buffer, int length)
{
    // A length of 20 encrypts the first 16 bytes, leaves the last 4 as they are and still returns
    // 20.
    int whole = length / 16 * 16;
    if (whole > 0 && !RunCipher(key, true, buffer, buffer, whole))
        return -1;
    return length;
}

std::string DecryptBlocks(const unsigned char* buffer, const PasswordKey& key, int length)
{
    // A length of 20 gives 16 decrypted bytes; a failed cipher gives an empty string.
    int whole = length / 16 * 16;
    std::string plain(static_cast<size_t>(whole), '\0');
    if (whole > 0 && !RunCipher(key, false, buffer, reinterpret_cast<unsigned char*>(plain.data()), whole))
        return "";
    return plain;
}

CPasswordFile::CPasswordFile(std::string path, const PasswordKey& key) : Path(std::move(path)), Key(key) {}

bool CPasswordFile::Write(const std::string& password)
{
    if (password.empty())
        return false;
    // Rounded up to whole blocks, zeros as padding: 17 bytes take 32.
    std::vector<unsigned char> buffer((password.size() + 15) / 16 * 16, 0);
    std::copy(password.begin(), password.end(), buffer.begin());
    // A cipher that failed leaves the password in the clear: write nothing.
    if (EncryptBlocks(Key, buffer.data(), static_cast<int>(buffer.size())) != static_cast<int>(buffer.size()))
        return false;

    // A fresh file, never one that something else left or linked there.
    std::string temp = Path + ".tmp";
    // O_EXCL then fails rather than reuse a file made there in between.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The open mode is reduced by the umask; this sets exactly 0600.
    fchmod(fd, 0600);
    // fsync puts the new contents on disk before the rename lets them replace the old file.
    bool ok = ::write(fd, buffer.data(), buffer.size()) == static_cast<ssize_t>(buffer.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), Path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

std::string CPasswordFile::Read() const
{
    int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    std::vector<unsigned char> buffer;
    unsigned char chunk[4096];
    ssize_t n;
    // A read error (n < 0) gives an empty result.
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
        buffer.insert(buffer.end(), chunk, chunk + n);
    close(fd);
    if (n < 0 || buffer.empty())
        return "";
    return DecryptBlocks(buffer.data(), Key, static_cast<int>(buffer.size()));
}
