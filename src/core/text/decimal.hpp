// The decimal numbers of the service's environment settings: an optional single "+", then ASCII
// digits only (leading zeros allowed).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel::text {

// The number `text` holds when it is written so and is at most `max` (below 2^60); nothing otherwise.
std::optional<std::uint64_t> read_decimal(std::string_view text, std::uint64_t max);

}  // namespace morvel::text
