#include "json/value.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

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
    table['"'] = '"';
    table['\\'] = '\\';
    table['\b'] = 'b';
    table['\f'] = 'f';
    table['\n'] = 'n';
    table['\r'] = 'r';
    table['\t'] = 't';
    return table;
}();

void append_escape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char escape = kEscape[c];
    if (escape != 'u') {
        const char pair[] = {'\\', escape};
        out.append(pair, 2);
        return;
    }
    const char six[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    out.append(six, 6);
}

}  // namespace

void write_integer(std::string& out, std::int64_t value) { append_integer(out, value); }
void write_integer(std::string& out, std::uint64_t value) { append_integer(out, value); }
// nlohmann's shortest round-trip form, which clients have always seen.
void write_float(std::string& out, double value) { out += nlohmann::json(value).dump(); }

// Runs that need no escape are found eight bytes at a time and copied whole.
void write_string(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    const char* from = text.data();
    const char* const end = from + text.size();
    while (true) {
        const char* const escaped = find_byte_to_escape(from, end);
        out.append(from, static_cast<std::size_t>(escaped - from));
        if (escaped == end) break;
        append_escape(out, static_cast<unsigned char>(*escaped));
        from = escaped + 1;
    }
    out.push_back('"');
}

}  // namespace morvel::json
