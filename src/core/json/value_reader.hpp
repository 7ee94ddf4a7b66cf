// Whole JSON documents read as held values.
#pragma once

#include <string_view>

#include "json/error.hpp"
#include "json/held.hpp"

namespace morvel::json {

// One JSON document with only white space around it, as a held value.
Result<HeldValue> parse_held(std::string_view text);

}  // namespace morvel::json
