/*
 * Turns the port text into a number digit by digit, falling back to the default at the first
 * misfit.
 */
#include "http/port.hpp"

namespace morvel::http {

std::uint16_t parse_port(const char* value) {
    if (value == nullptr) return kDefaultPort;
    std::string_view text(value);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return kDefaultPort;
    std::uint32_t port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return kDefaultPort;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked per digit, so `port` never exceeds 655359 before the return.
        if (port > 65535) return kDefaultPort;
    }
    return static_cast<std::uint16_t>(port);
}

}  // namespace morvel::http
