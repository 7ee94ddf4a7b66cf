#include <algorithm>

#include "http/message.hpp"

namespace morvel::http {

std::optional<std::string_view> Headers::find(std::string_view name) const {
    const auto same = [&](const auto& field) {
        return std::ranges::equal(field.first, name, [](char a, char b) {
            return (a | 0x20) == (b | 0x20) && ((a >= 'A' && a <= 'Z') || (a >= 'a' && a <= 'z') || a == b);
        });
    };
    const auto found = std::ranges::find_if(fields_, same);
    if (found == fields_.end()) return std::nullopt;
    return std::string_view(found->second);
}

}  // namespace morvel::http
