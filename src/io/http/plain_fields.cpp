#include "http/plain_fields.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "text/ascii.hpp"

namespace morvel::http {
namespace {

// The bytes of a token: visible ASCII but the delimiters.
constexpr std::array<bool, 256> kTokenBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x21; c < 0x7f; ++c) table[static_cast<std::size_t>(c)] = true;
    for (const char c : std::string_view("\"(),/:;<=>?@[\\]{}")) table[static_cast<unsigned char>(c)] = false;
    return table;
}();

// Visible ASCII, the space and the tab: the bytes of a reason phrase and of a field value.
constexpr std::array<bool, 256> kTextBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x7f; ++c) table[static_cast<std::size_t>(c)] = true;
    table['\t'] = true;
    return table;
}();

// Whether `name` is `known` (lower case letters and '-') in any letter case.
bool is_named(std::string_view name, std::string_view known) {
    if (name.size() != known.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if ((name[i] | 0x20) != known[i]) return false;
    }
    return true;
}

// The length of the run of visible ASCII, spaces and tabs at the start of `text`.
std::size_t plain_text_length(std::string_view text) {
    const auto plain = [](char c) { return kTextBytes[static_cast<unsigned char>(c)]; };
    // Eight bytes at a time: a word with no byte below 0x20, none at 0x7f and none from 0x80 is
    // plain. In a flagged word the first flagged byte is exact on a little-endian machine (a borrow
    // only flags bytes above the one it comes from); it ends the run unless it is a tab. Elsewhere
    // a flagged word is looked at byte by byte.
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    std::size_t at = 0;
    while (text.size() - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        const std::uint64_t del = word ^ (ones * 0x7f);
        const std::uint64_t flagged = (((word - ones * 0x20) & ~word) | ((del - ones) & ~del) | word) & highs;
        if (flagged == 0) {
            at += 8;
        } else if constexpr (std::endian::native == std::endian::little) {
            at += static_cast<std::size_t>(std::countr_zero(flagged)) / 8;
            if (text[at] != '\t') return at;
            ++at;
        } else {
            const std::size_t word_end = at + 8;
            while (at < word_end && plain(text[at])) ++at;
            if (at < word_end) return at;
        }
    }
    while (at < text.size() && plain(text[at])) ++at;
    return at;
}

}  // namespace

bool is_token_char(char c) { return kTokenBytes[static_cast<unsigned char>(c)]; }

bool is_plain_text(std::string_view text) { return plain_text_length(text) == text.size(); }

std::optional<std::string_view> next_crlf_line(std::string_view& text) {
    const auto end = text.find('\r');
    if (end == std::string_view::npos || end + 1 == text.size() || text[end + 1] != '\n') return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 2);
    return line;
}

std::optional<PlainFields> read_plain_fields(std::string_view lines, std::initializer_list<std::string_view> refused) {
    PlainFields fields;
    bool has_connection = false;
    for (std::string_view rest = lines;;) {
        if (rest.starts_with("\r\n")) {
            fields.size = lines.size() - rest.size() + 2;
            return fields;
        }
        std::size_t colon = 0;
        while (colon < rest.size() && is_token_char(rest[colon])) ++colon;
        if (colon == 0 || colon == rest.size() || rest[colon] != ':') return std::nullopt;
        const std::string_view name = rest.substr(0, colon);
        // The value runs to the first byte that is not plain text, where its line end must start.
        const std::size_t end = colon + 1 + plain_text_length(rest.substr(colon + 1));
        if (rest.substr(end, 2) != "\r\n") return std::nullopt;
        const std::string_view value = text::trim_blanks(rest.substr(colon + 1, end - colon - 1));
        rest.remove_prefix(end + 2);
        // The names that decide the framing, and those the caller leaves to Beast.
        if (is_named(name, "transfer-encoding") || is_named(name, "proxy-connection")) return std::nullopt;
        if (std::ranges::any_of(refused, [&](std::string_view known) { return is_named(name, known); })) return std::nullopt;
        if (is_named(name, "content-length")) {
            const auto length = text::read_plain_decimal(value, 18);
            if (fields.length || !length) return std::nullopt;
            fields.length = *length;
        } else if (is_named(name, "connection")) {
            fields.close = is_named(value, "close");
            if (has_connection || !(fields.close || is_named(value, "keep-alive"))) return std::nullopt;
            has_connection = true;
        }
        fields.headers.add(std::string(name), std::string(value));
    }
}

}  // namespace morvel::http
