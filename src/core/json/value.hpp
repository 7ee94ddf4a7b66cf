// Held JSON values: reading one whole document into an nlohmann value with the strict reader, and
// compact writing. nlohmann's default object keeps keys in ascending byte order, so every object
// written here comes out sorted.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/error.hpp"

namespace morvel::json {

// One JSON document with only white space around it.
Result<nlohmann::json> parse_value(std::string_view text);

// Compact text; invalid UTF-8 inside strings is replaced by U+FFFD, so writing never throws.
std::string dump(const nlohmann::json& value);
void dump_to(std::string& out, const nlohmann::json& value);

// Appends `text` as a JSON string literal (quotes and the usual escapes).
void write_string(std::string& out, std::string_view text);

}  // namespace morvel::json
