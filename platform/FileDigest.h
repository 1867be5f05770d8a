#pragma once
// What a file held: SHA-256 digests (in hex) of its first bytes, so that a
// file rewritten under its name is told from one that only grew.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The digest of the first n bytes, by n.
using PrefixDigests = std::map<int64_t, std::string>;

// Adds to digests the digest of the first n bytes of fd for each n of
// lengths, read by one pass from the file's start (fd's offset is left as
// it was). False when a read fails or the file ends before one of them.
bool DigestPrefixes(int fd, std::vector<int64_t> lengths, PrefixDigests& digests);
