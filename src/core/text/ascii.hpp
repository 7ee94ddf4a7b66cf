// ASCII character classes, blank trimming and decimal numbers, for the protocol texts that the
// core and the I/O side read: one definition of each, inline where a request's parsing uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel::text {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_letter_or_digit(char c) { return is_letter(c) || is_digit(c); }

// Without the spaces and tabs at either end (the optional white space around an HTTP field value).
constexpr std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Without the spaces, tabs, carriage returns and line feeds at either end.
constexpr std::string_view trim_blanks_and_line_ends(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The number of a decimal written plainly: 1 to `max_digits` digits (at most 19), no sign and no
// leading zero (but "0" itself). Nothing for any other text.
constexpr std::optional<std::uint64_t> read_plain_decimal(std::string_view text, std::size_t max_digits) {
    if (text.empty() || text.size() > max_digits || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : text) {
        if (!is_digit(c)) return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number;
}

// The decimal numbers of the service's environment settings: an optional single "+", then digits
// only (leading zeros allowed). The number when it is written so and is at most `max` (below
// 2^60); nothing otherwise.
std::optional<std::uint64_t> read_decimal(std::string_view text, std::uint64_t max);

}  // namespace morvel::text
