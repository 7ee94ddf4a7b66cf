/*
 * Strips Unicode white space from both ends of a UTF-8 view and returns a view into the same
 * bytes. trim steps forward with white_space_at and back with white_space_before; both take the
 * length from the lead byte, decode the sequence and test the code point. A stray continuation
 * byte or a cut-off sequence counts as no white space, so trimming stops there.
 */
#include "text/trim.hpp"

namespace morvel::text {
namespace {

// White_Space code points: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// Decodes the well-formed sequence of `len` bytes at `pos`; U+FFFF when it is not one.
char32_t decode(std::string_view text, std::size_t pos, std::size_t len) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (len == 1) return lead;
    // The mask keeps the lead byte's payload bits: for three bytes 0x7F >> 3 is 0x0F, so E3 80 80
    // gives 3, then 0xC0, then 0x3000.
    char32_t c = lead & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) return 0xFFFF;
        c = (c << 6) | (b & 0x3F);
    }
    return c;
}

}  // namespace

std::size_t white_space_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const std::size_t len = sequence_length(static_cast<unsigned char>(text[pos]));
    if (len == 0 || pos + len > text.size()) return 0;
    return is_white_space(decode(text, pos, len)) ? len : 0;
}

std::size_t white_space_before(std::string_view text, std::size_t end) {
    // White_Space characters are at most 3 bytes long.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        const std::size_t pos = end - len;
        // The lead byte must announce exactly the bytes up to `end`: for E2 80 83, lengths 1 and 2
        // meet continuation bytes and 3 matches.
        if (sequence_length(static_cast<unsigned char>(text[pos])) == len) {
            return is_white_space(decode(text, pos, len)) ? len : 0;
        }
    }
    return 0;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (const std::size_t n = white_space_at(text, begin)) begin += n;
    std::size_t end = text.size();
    while (end > begin) {
        // Cutting at `begin` keeps the backward look out of what was already trimmed.
        const std::size_t n = white_space_before(text.substr(begin), end - begin);
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

}  // namespace morvel::text
