/*
 * Looks up header fields by name without regard to letter case; the first match wins, given as a
 * view into the stored value.
 */
#include <algorithm>

#include "http/message.hpp"

namespace morvel::http {

bool same_field_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // `[` and `{` differ only in bit 0x20 yet stay distinct, being no letters.
        return (x | 0x20) == (y | 0x20) && ((x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'z') || x == y);
    });
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
    const auto found = std::ranges::find_if(fields_, [&](const auto& field) { return same_field_name(field.first, name); });
    if (found == fields_.end()) return std::nullopt;
    return std::string_view(found->second);
}

}  // namespace morvel::http
