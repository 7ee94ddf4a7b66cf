#include "json/value.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "json/special_byte.hpp"
#include "text/utf8.hpp"

namespace morvel::json {
namespace {

using Type = nlohmann::json::value_t;

// nlohmann's own writer, for what ours leaves to it: floating-point numbers (its shortest
// round-trip form) and strings that are not valid UTF-8 (its U+FFFD replacement).
void append_nlohmann(std::string& out, const nlohmann::json& value) {
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_text(std::string& out, const std::string& text) {
    if (text::is_valid_utf8(text)) write_string(out, text);
    else append_nlohmann(out, nlohmann::json(text));
}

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
void write_float(std::string& out, double value) { append_nlohmann(out, nlohmann::json(value)); }

std::string dump(const nlohmann::json& value) {
    std::string out;
    dump_to(out, value);
    return out;
}

// The same text as nlohmann's compact dump with the replace handler, written without its
// per-byte UTF-8 state machine.
void dump_to(std::string& out, const nlohmann::json& value) {
    switch (value.type()) {
        case Type::null: out += "null"; return;
        case Type::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Type::number_integer: append_integer(out, value.get<std::int64_t>()); return;
        case Type::number_unsigned: append_integer(out, value.get<std::uint64_t>()); return;
        case Type::string: append_text(out, value.get_ref<const std::string&>()); return;
        case Type::array: {
            out.push_back('[');
            bool first = true;
            for (const nlohmann::json& item : value) {
                if (!first) out.push_back(',');
                first = false;
                dump_to(out, item);
            }
            out.push_back(']');
            return;
        }
        case Type::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : value.get_ref<const nlohmann::json::object_t&>()) {
                if (!first) out.push_back(',');
                first = false;
                append_text(out, key);
                out.push_back(':');
                dump_to(out, item);
            }
            out.push_back('}');
            return;
        }
        default: append_nlohmann(out, value); return;
    }
}

// Runs that need no escape are found eight bytes at a time and copied whole.
void write_string(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    const char* from = text.data();
    const char* const end = from + text.size();
    while (true) {
        const char* const special = find_special_byte(from, end);
        out.append(from, static_cast<std::size_t>(special - from));
        if (special == end) break;
        append_escape(out, static_cast<unsigned char>(*special));
        from = special + 1;
    }
    out.push_back('"');
}

}  // namespace morvel::json
