/*
 * Reads a run of decimal digits, with one optional leading '+', as a number.
 */
#include "text/ascii.hpp"

namespace morvel::text {

std::optional<std::uint64_t> read_decimal(std::string_view text, std::uint64_t max) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // Also catches a lone '+', whose sign is already gone.
    if (text.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (const char c : text) {
        if (!is_digit(c)) return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        if (number > max) return std::nullopt;
    }
    return number;
}

}  // namespace morvel::text
