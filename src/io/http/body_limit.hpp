// The most bytes a request body may have, on every route that reads one: 2 MiB, or the value of
// AI_MORVEL_MAX_BODY_BYTES read once at start-up.
#pragma once

#include <cstddef>

namespace morvel::http {

inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;

// An optional single "+", then ASCII digits only, 1..2^31; anything else, or no value, gives the
// default.
std::size_t parse_body_limit(const char* value);

}  // namespace morvel::http
