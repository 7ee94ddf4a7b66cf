// The tests' HTTP client: libcurl easy requests over HTTP/1.1 or HTTP/2 with prior knowledge, any
// method, headers and body; and a raw-socket exchange for bytes that are not HTTP at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvel::testing {

struct HttpRequest {
    std::string method = "GET";
    std::string path = "/";
    std::vector<std::string> headers = {};  // "Name: value"
    std::optional<std::string> body = {};
    bool http2 = false;  // HTTP/2 with prior knowledge
    std::chrono::milliseconds timeout = std::chrono::milliseconds(20000);
    // Sees the body so far each time a piece arrives; returning false drops the connection.
    std::function<bool(std::string_view received)> on_body = {};
};

struct HttpResponse {
    long status = 0;       // 0 when no answer arrived
    std::string error;     // libcurl's description when the exchange failed
    long version = 0;      // 11 or 2
    std::vector<std::pair<std::string, std::string>> headers;  // of the final answer, names in lower case
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

HttpResponse send_request(std::uint16_t port, const HttpRequest& request);

// A blocking TCP connection to 127.0.0.1:port, or -1 when it is refused; a `receive_buffer` above
// zero is set as the socket's receive buffer before connecting.
int connect_loopback(std::uint16_t port, int receive_buffer = 0);

// Writes `bytes` to a fresh connection (then optionally half-closes), and returns everything read
// until the peer closes or `wait` passes without data.
std::string raw_exchange(std::uint16_t port, std::string_view bytes, bool half_close = false,
                         std::chrono::milliseconds wait = std::chrono::milliseconds(2000));

}  // namespace morvel::testing
