// A minimal HTTP/2 client (prior knowledge, libnghttp2) that sends many requests as streams of one
// connection, a given number of them in flight at a time. curl reopens no stream on a reused
// prior-knowledge connection in this version, so tests that need one connection use this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client.hpp"

namespace morvel::testing {

// The answers in the order of `requests`; a stream that got no answer has status 0. Gives up
// after the first request's timeout.
std::vector<HttpResponse> send_on_one_connection(std::uint16_t port, const std::vector<HttpRequest>& requests,
                                                 std::size_t at_once);

// One HTTP/2 frame as bytes: its nine-byte head and `payload`.
std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload);

}  // namespace morvel::testing
