/*
 * Decides from a Content-Type value whether a body is JSON or an event stream. The JSON check cuts
 * the text at the slash and at the end of the subtype, then demands a token on both sides and
 * well-formed parameters before it compares any names. The helpers work on views into the caller's
 * text and copy nothing.
 */
#include "http/content_type.hpp"

#include <algorithm>
#include <array>

namespace morvel::http {
namespace {

// The bytes of a media-type token: letters, digits and "!#$&-^_.+".
constexpr std::array<bool, 256> kTokenBytes = [] {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = table[static_cast<std::size_t>(c - 'a' + 'A')] = true;
    for (const char c : std::string_view("!#$&-^_.+")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// The cast matters where char is signed: a byte from 0x80 up would otherwise index before the
// table.
bool is_token_char(char c) { return kTokenBytes[static_cast<unsigned char>(c)]; }

bool is_visible_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

bool is_token(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_token_char); }

bool same_letters(std::string_view a, std::string_view b) {
    // Only `a` is lowered, so `b` must be given in lower case.
    return std::ranges::equal(a, b, [](char x, char y) { return (x >= 'A' && x <= 'Z' ? x + ('a' - 'A') : x) == y; });
}

std::string_view skip_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// `; name=value` pairs, value a token or a quoted string; a parameter may be empty (`a/b;` and
// `a/b;;c=d` are media types).
bool are_parameters(std::string_view text) {
    while (true) {
        text = skip_blanks(text);
        if (text.empty()) return true;
        if (text.front() != ';') return false;
        text = skip_blanks(text.substr(1));
        // An empty parameter: the next round returns true at the end of the text or takes the
        // second semicolon.
        if (text.empty() || text.front() == ';') continue;
        const auto equals = text.find('=');
        // In `charset =x` the name would be "charset" with its blank, which is no token, so the
        // value is refused.
        if (equals == std::string_view::npos || !is_token(text.substr(0, equals))) return false;
        text.remove_prefix(equals + 1);
        if (text.starts_with('"')) {
            std::size_t i = 1;
            while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            // A backslash skips the byte after it, so one at the very end leaves `i` past the
            // size; that too counts as an unclosed quote.
            if (i >= text.size()) return false;
            text.remove_prefix(i + 1);
        } else {
            std::size_t i = 0;
            while (i < text.size() && is_token_char(text[i])) ++i;
            if (i == 0) return false;
            text.remove_prefix(i);
        }
    }
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> value) {
    if (!value) return false;
    const std::string_view text = *value;
    if (text == "application/json") return true;  // what nearly every client sends
    if (!is_visible_ascii(text)) return false;
    const auto slash = text.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view type = text.substr(0, slash);
    std::size_t end = slash + 1;
    while (end < text.size() && is_token_char(text[end])) ++end;
    const std::string_view subtype = text.substr(slash + 1, end - slash - 1);
    if (!is_token(type) || !is_token(subtype) || !are_parameters(text.substr(end))) return false;
    if (!same_letters(type, "application")) return false;
    // The size test keeps the subtraction from wrapping: `problem+json` has 12 bytes and is
    // compared from byte 7.
    return same_letters(subtype, "json") ||
           (subtype.size() >= 5 && same_letters(subtype.substr(subtype.size() - 5), "+json"));
}

bool announces_event_stream(std::optional<std::string_view> value) {
    return value && is_visible_ascii(*value) && value->find("text/event-stream") != std::string_view::npos;
}

}  // namespace morvel::http
