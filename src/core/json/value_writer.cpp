#include "json/value.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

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

// How many bytes each byte's escape adds.
constexpr std::array<std::uint8_t, 256> kAdded = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = kEscape[c] == 0 ? 0 : kEscape[c] == 'u' ? 5 : 1;
    return table;
}();

std::size_t escape_growth(const unsigned char* from, const unsigned char* end) {
    std::size_t added = 0;
    for (; from != end; ++from) added += kAdded[*from];
    return added;
}

char* write_escaped(char* to, const unsigned char* from, const unsigned char* end) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (; from != end; ++from) {
        const unsigned char c = *from;
        const char escape = kEscape[c];
        if (escape == 0) {
            *to++ = static_cast<char>(c);
            continue;
        }
        to[0] = '\\';
        to[1] = escape;
        if (escape != 'u') {
            to += 2;
            continue;
        }
        to[2] = '0';
        to[3] = '0';
        to[4] = kHex[c >> 4];
        to[5] = kHex[c & 0xF];
        to += 6;
    }
    return to;
}

}  // namespace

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

// Two passes: the first counts the bytes the escapes add, so the second writes into exactly the
// room it needs. Tool schemas and history inside strings escape a quote every few bytes.
void write_string(std::string& out, std::string_view text) {
    const auto* from = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = from + text.size();
    const std::size_t added = escape_growth(from, end);
    const std::size_t start = out.size();
    const std::size_t size = start + text.size() + added + 2;
    // The operation's own size argument is not used: this library version passes the grown
    // capacity there, not the size asked for.
    out.resize_and_overwrite(size, [&](char* data, std::size_t) {
        char* to = data + start;
        *to++ = '"';
        if (added == 0) std::memcpy(to, from, text.size());
        else write_escaped(to, from, end);
        data[size - 1] = '"';
        return size;
    });
}

}  // namespace morvel::json
