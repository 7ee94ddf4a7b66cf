// Trimming by the Unicode White_Space property (not only ASCII blanks).
#pragma once

#include <cstddef>
#include <string_view>

namespace morvel::text {

// Length in bytes of the White_Space character that starts at `pos`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos);
// Length in bytes of the White_Space character that ends just before `end`, or 0.
std::size_t white_space_before(std::string_view text, std::size_t end);

std::string_view trim(std::string_view text);

}  // namespace morvel::text
