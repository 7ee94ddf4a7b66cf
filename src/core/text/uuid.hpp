// Version-4 UUIDs in their 36-character lower-case hyphenated form.
#pragma once

#include <cstdint>
#include <string>

namespace morvel::text {

// The UUID made of 128 random bits, `high` first, with the version and variant bits set over them.
std::string uuid_v4(std::uint64_t high, std::uint64_t low);

}  // namespace morvel::text
