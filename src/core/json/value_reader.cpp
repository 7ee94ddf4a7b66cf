// Placeholder until the strict reader lands: nlohmann's parser.
#include "json/value.hpp"

namespace morvel::json {

std::string Error::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string Error::text_with_path() const { return path.empty() ? text() : path + ": " + text(); }

Result<nlohmann::json> parse_value(std::string_view text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(Error{Error::Category::Syntax, "expected value", 1, 0, {}});
    return value;
}

}  // namespace morvel::json
