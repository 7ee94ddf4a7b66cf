// The held text of a JSON value in the form that requests nearly always take, written in one pass
// without the general decoder: strings that the writer would write as they stand (valid UTF-8, no
// control characters, and only the escapes \" \\ \b \f \n \r \t, none in keys), integers in their
// shortest form, literals, and arrays and objects of them, with any white space between. The text
// is the one the general decoder writes for such a value.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/held_members.hpp"

namespace morvel::json {

// Appends the held text of the value that starts (after white space) at `at` in `text` to `out`
// and returns the index just past it. Containers may nest `depth_room` deep. On anything else (another
// escape, a fraction or exponent, an integer of more than 18 digits, "-0", a syntax error, deeper
// nesting) it returns nothing and leaves `out` and `members` as they were, so that the general
// decoder reads the value and reports any error. `members` and `scratch` are working room.
std::optional<std::size_t> write_plain_held(std::string_view text, std::size_t at, int depth_room, std::string& out,
                                            std::vector<HeldMember>& members, std::string& scratch);

}  // namespace morvel::json
