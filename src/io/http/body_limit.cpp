/*
 * Turns a limit setting into bytes: null, malformed text, 0 and 2147483649 alike give the default.
 */
#include "http/body_limit.hpp"

#include "text/ascii.hpp"

namespace morvel::http {

std::size_t parse_body_limit(const char* value) {
    if (value == nullptr) return kDefaultBodyLimit;
    const auto limit = text::read_decimal(value, std::uint64_t{1} << 31);
    return limit && *limit != 0 ? static_cast<std::size_t>(*limit) : kDefaultBodyLimit;
}

}  // namespace morvel::http
