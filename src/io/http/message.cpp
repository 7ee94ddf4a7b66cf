#include "http/message.hpp"

namespace morvel::http {

bool same_field_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = a[i], y = b[i];
        if (x == y) continue;
        // The same letter in the other case: only the case bit differs, and it is a letter.
        const char lower = static_cast<char>(x | 0x20);
        if ((x ^ y) != 0x20 || lower < 'a' || lower > 'z') return false;
    }
    return true;
}

std::optional<std::string_view> Headers::find(std::string_view name) const {
    for (const auto& [field, value] : fields_) {
        if (same_field_name(field, name)) return std::string_view(value);
    }
    return std::nullopt;
}

}  // namespace morvel::http
