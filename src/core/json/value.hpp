// Held JSON values: reading one whole document into an nlohmann value with the strict reader, and
// compact writing. nlohmann's default object keeps keys in ascending byte order, so every object
// written here comes out sorted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/error.hpp"
#include "json/held.hpp"

namespace morvel::json {

// One JSON document with only white space around it.
Result<nlohmann::json> parse_value(std::string_view text);
// The same, as a held value: its text is what writing parse_value's tree gives.
Result<HeldValue> parse_held(std::string_view text);

// Compact text; invalid UTF-8 inside strings is replaced by U+FFFD, so writing never throws.
std::string dump(const nlohmann::json& value);
void dump_to(std::string& out, const nlohmann::json& value);

// Appends `text` as a JSON string literal (quotes and the usual escapes).
void write_string(std::string& out, std::string_view text);

// Appends a number as the compact writer writes it: integers in decimal, floating-point numbers
// in nlohmann's shortest round-trip form.
void write_integer(std::string& out, std::int64_t value);
void write_integer(std::string& out, std::uint64_t value);
void write_float(std::string& out, double value);

}  // namespace morvel::json
