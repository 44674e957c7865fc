#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// One long string found in an event's text: its bytes are
// text.substr (offset, length), and id names that content.
struct LongString
{
    std::size_t offset = 0;
    std::size_t length = 0;
    std::string id; // 64 hex digits
};

// The runs of at least minimumLength bytes between an opening '"' and the next
// '"' not escaped by a backslash: in JSON text, the content of a string (a
// data URL, say). Only quotes and backslashes are looked at, so any text may
// be given; what is found is always exactly the bytes between two quotes.
//
// Each run's id is a SHA-256 digest of its content alone, so equal content
// always gets the same id and different content a different one: runs up to
// contentIdBlockSize bytes hash as SHA-256 (0x00 | bytes); longer runs as
// SHA-256 (0x01 | the digests of their blocks of that size, each hashed the
// first way), computed on several threads when there is much to hash.
std::vector<LongString> findLongStrings (std::string_view text, std::size_t minimumLength);

inline constexpr std::size_t contentIdBlockSize = std::size_t { 1 } << 20;
