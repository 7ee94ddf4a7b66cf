// The listening port from AI_MORVEL_PORT: an optional single "+", then ASCII digits only (leading
// zeros allowed), 0..65535; anything else, or no value, gives the default 3847.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvel::http {

inline constexpr std::uint16_t kDefaultPort = 3847;

std::uint16_t parse_port(const char* value);

}  // namespace morvel::http
