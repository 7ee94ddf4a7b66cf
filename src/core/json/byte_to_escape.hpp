// The bytes that cannot stand as they are inside a JSON string literal: the quote, the backslash
// and the control characters. The reader stops at them and the writer escapes them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace morvel::json {

namespace detail {

// The first byte in [from, end) that needs an escape (or, with `kNonAscii`, is 0x80 or above), or
// `end`. Eight bytes are tested at a time: in each word, the lowest byte flagged by the zero-byte
// and below-0x20 tests is exact (a borrow only runs towards higher bytes), and on little-endian
// machines that is the first in memory.
template <bool kNonAscii>
const char* find_flagged_byte(const char* from, const char* end) {
    static_assert(std::endian::native == std::endian::little);
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    const auto zero_bytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    for (; end - from >= 8; from += 8) {
        std::uint64_t word;
        std::memcpy(&word, from, 8);
        std::uint64_t flagged = ((word - ones * 0x20) & ~word & highs) | zero_bytes(word ^ (ones * '"')) |
                                zero_bytes(word ^ (ones * '\\'));
        if constexpr (kNonAscii) flagged |= word & highs;
        if (flagged != 0) return from + std::countr_zero(flagged) / 8;
    }
    for (; from != end; ++from) {
        const auto byte = static_cast<unsigned char>(*from);
        if (byte < 0x20 || byte == '"' || byte == '\\' || (kNonAscii && byte >= 0x80)) break;
    }
    return from;
}

}  // namespace detail

// The first byte in [from, end) that needs an escape, or `end`.
inline const char* find_byte_to_escape(const char* from, const char* end) {
    return detail::find_flagged_byte<false>(from, end);
}

// The first byte in [from, end) that needs an escape or is 0x80 or above (where a reader that
// checks UTF-8 must look), or `end`.
inline const char* find_byte_to_escape_or_non_ascii(const char* from, const char* end) {
    return detail::find_flagged_byte<true>(from, end);
}

}  // namespace morvel::json
