// The pieces of compact JSON text: string literals and numbers, written as nlohmann's compact
// writer writes them (the text clients have always seen).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvel::json {

// Appends `text`, valid UTF-8, as a JSON string literal (quotes and the usual escapes).
void write_string(std::string& out, std::string_view text);

// Appends a number as the compact writer writes it: integers in decimal, floating-point numbers
// in nlohmann's shortest round-trip form.
void write_integer(std::string& out, std::int64_t value);
void write_integer(std::string& out, std::uint64_t value);
void write_float(std::string& out, double value);

}  // namespace morvel::json
