#include "json/value_writer.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "json/byte_to_escape.hpp"

namespace morvel::json {
namespace {

template <typename Integer>
void append_integer(std::string& out, Integer value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// What each byte becomes inside a string literal: 0 when it stands as it is, the letter of its
// two-character escape, or 'u' for \u00XX.
constexpr std::array<char, 256> kEscape = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 'u';
    for (const auto& [byte, letter] : kShortEscapes) table[static_cast<unsigned char>(byte)] = letter;
    return table;
}();

// Writes the escape of `c` at `at`; returns the end of what it wrote (two or six bytes).
char* put_escape(char* at, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char escape = kEscape[c];
    *at++ = '\\';
    *at++ = escape;
    if (escape == 'u') {
        *at++ = '0';
        *at++ = '0';
        *at++ = kHex[c >> 4];
        *at++ = kHex[c & 0xF];
    }
    return at;
}

// The room a round of write_string leaves beyond the rest of its text, for the escapes' extra bytes.
constexpr std::size_t kEscapeRoom = 64;

}  // namespace

void write_integer(std::string& out, std::int64_t value) { append_integer(out, value); }
void write_integer(std::string& out, std::uint64_t value) { append_integer(out, value); }
// nlohmann's shortest round-trip form, which clients have always seen.
void write_float(std::string& out, double value) { out += nlohmann::json(value).dump(); }

// Runs that need no escape are copied eight bytes at a time. Text and escapes are written straight
// into the string's buffer: each round makes room for the rest of the text and kEscapeRoom bytes
// more, and ends early only when its escapes have used that up, so that JSON or code inside a
// string (a quote every few bytes) costs no call per escape.
void write_string(std::string& out, std::string_view text) {
    out.push_back('"');
    const char* from = text.data();
    const char* const end = from + text.size();
    while (from != end) {
        const std::size_t start = out.size();
        out.resize_and_overwrite(start + static_cast<std::size_t>(end - from) + kEscapeRoom, [&](char* buffer, std::size_t size) {
            // The room left is never less than the text left, which the copy needs.
            char* at = buffer + start;
            char* const limit = buffer + size;
            while (true) {
                copy_to_byte_to_escape(from, end, at);
                // An escape takes six bytes at most; the bytes after it need their room as well.
                if (from == end || limit - at < 6 + (end - from - 1)) break;
                at = put_escape(at, static_cast<unsigned char>(*from++));
            }
            return static_cast<std::size_t>(at - buffer);
        });
    }
    out.push_back('"');
}

}  // namespace morvel::json
