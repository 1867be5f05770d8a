/*
 * Computes SHA-256 digests of several prefixes of a file in one forward pass. Lengths are sorted
 * and deduplicated, bytes are read with pread in 1 MiB parts, and at each length a copy of the
 * running context is finalised, so hashing goes on toward the next length.
 */
#include "platform/FileDigest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <unistd.h>

namespace {
using Context = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

// The digest so far, leaving ctx to go on.
std::string HexDigest(const EVP_MD_CTX* ctx)
{
    // Finalises a copy because finalising ctx would end it. Any failure gives an empty string,
    // which DigestPrefixes treats as failure.
    Context copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!copy || !EVP_MD_CTX_copy_ex(copy.get(), ctx) || !EVP_DigestFinal_ex(copy.get(), digest, &len))
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < len; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}
}  // namespace

bool DigestPrefixes(int fd, std::vector<int64_t> lengths, PrefixDigests& digests)
{
    std::sort(lengths.begin(), lengths.end());
    // For example, {10, 5, 10} becomes {5, 10}: first the digest at 5, then hashing continues from
    // byte 5 to 10.
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
    Context ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr))
        return false;
    static constexpr size_t Part = size_t{1} << 20;
    std::unique_ptr<unsigned char[]> buffer;
    int64_t at = 0;
    for (int64_t want : lengths) {
        // After sorting, negative lengths come first, so this fails before any read.
        if (want < 0)
            return false;
        while (at < want) {
            // Allocated only when some length is above 0; {0} yields the empty-input digest
            // without a buffer.
            if (!buffer)
                buffer.reset(new unsigned char[Part]);
            const size_t n = static_cast<size_t>(std::min<int64_t>(want - at, Part));
            const ssize_t got = pread(fd, buffer.get(), n, at);
            if (got < 0 && errno == EINTR)
                continue;
            // got of 0 means the file ended before want.
            if (got <= 0)
                return false;  // a failed read, or the file is shorter now
            EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(got));
            at += got;
        }
        std::string digest = HexDigest(ctx.get());
        if (digest.empty())
            return false;
        digests[want] = std::move(digest);
    }
    return true;
}
