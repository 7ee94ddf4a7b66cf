/*
 * Turns text into a port number, falling back to kDefaultPort for null or unreadable text.
 */
#include "http/port.hpp"

#include "text/ascii.hpp"

namespace morvel::http {

std::uint16_t parse_port(const char* value) {
    if (value == nullptr) return kDefaultPort;
    return static_cast<std::uint16_t>(text::read_decimal(value, 65535).value_or(kDefaultPort));
}

}  // namespace morvel::http
