// The bytes that cannot stand as they are inside a JSON string literal: the quote, the backslash
// and the control characters. The reader stops at them and the writer escapes them.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvel::json {

// The two-character escapes that the writer writes: each byte and the letter after its backslash.
// The reader also takes a backslash and '/' for '/'; every other byte below 0x20 is written as a
// six-byte escape.
inline constexpr std::array<std::pair<char, char>, 7> kShortEscapes{
    {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}}};

namespace detail {

constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;

// The high bit of each byte of `word` that needs an escape (or, with `kNonAscii`, is 0x80 or
// above). Only the lowest flag is exact (a borrow only runs towards higher bytes); on
// little-endian machines that is the first byte in memory.
template <bool kNonAscii>
std::uint64_t flagged_bytes(std::uint64_t word) {
    static_assert(std::endian::native == std::endian::little);
    const auto zero_bytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    std::uint64_t flagged = ((word - kOnes * 0x20) & ~word & kHighs) | zero_bytes(word ^ (kOnes * '"')) |
                            zero_bytes(word ^ (kOnes * '\\'));
    if constexpr (kNonAscii) flagged |= word & kHighs;
    return flagged;
}

template <bool kNonAscii>
bool is_flagged(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == '"' || byte == '\\' || (kNonAscii && byte >= 0x80);
}

#if defined(__SSE2__)
// Sixteen bytes at a time where the machine has the vector instructions for it: a bit for each of
// the 16 bytes of `block` that needs an escape (or, with `kNonAscii`, is 0x80 or above), the
// first byte in memory lowest.
template <bool kNonAscii>
unsigned flagged_bits(__m128i block) {
    const __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(block, _mm_set1_epi8(0x1f)), _mm_setzero_si128());
    const __m128i quote = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
    __m128i flagged = _mm_or_si128(control, _mm_or_si128(quote, backslash));
    if constexpr (kNonAscii) flagged = _mm_or_si128(flagged, block);
    return static_cast<unsigned>(_mm_movemask_epi8(flagged));
}
#endif

// The first byte in [from, end) that needs an escape (or, with `kNonAscii`, is 0x80 or above), or
// `end`, tested sixteen or eight bytes at a time.
template <bool kNonAscii>
const char* find_flagged_byte(const char* from, const char* end) {
#if defined(__SSE2__)
    for (; end - from >= 16; from += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        if (const unsigned flagged = flagged_bits<kNonAscii>(block)) return from + std::countr_zero(flagged);
    }
#endif
    for (; end - from >= 8; from += 8) {
        std::uint64_t word;
        std::memcpy(&word, from, 8);
        if (const std::uint64_t flagged = flagged_bytes<kNonAscii>(word)) return from + std::countr_zero(flagged) / 8;
    }
    while (from != end && !is_flagged<kNonAscii>(*from)) ++from;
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

// Copies the bytes from `from` up to the first that needs an escape (or `end`) to `to`, and
// advances both past them. Whole words are stored before they are tested, so `to` needs room for
// all of [from, end).
inline void copy_to_byte_to_escape(const char*& from_ref, const char* end, char*& to_ref) {
    // Local pointers: a store through `to` could otherwise change the references' targets, which
    // would then be read again after every byte.
    const char* from = from_ref;
    char* to = to_ref;
#if defined(__SSE2__)
    for (; end - from >= 16; from += 16, to += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
        if (const unsigned flagged = detail::flagged_bits<false>(block)) {
            const int plain = std::countr_zero(flagged);
            from_ref = from + plain;
            to_ref = to + plain;
            return;
        }
    }
#endif
    for (; end - from >= 8; from += 8, to += 8) {
        std::uint64_t word;
        std::memcpy(&word, from, 8);
        std::memcpy(to, &word, 8);
        if (const std::uint64_t flagged = detail::flagged_bytes<false>(word)) {
            const int plain = std::countr_zero(flagged) / 8;
            from_ref = from + plain;
            to_ref = to + plain;
            return;
        }
    }
    for (; from != end && !detail::is_flagged<false>(*from); ++from) *to++ = *from;
    from_ref = from;
    to_ref = to;
}

}  // namespace morvel::json
