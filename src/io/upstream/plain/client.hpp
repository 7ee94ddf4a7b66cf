// HTTP/1.1 over plain TCP for the upstreams that need nothing more: the request head and body go
// out in one gathered write, the answer is read (plain/answer_reader.hpp) only as fast as its
// consumer asks for it, and idle keep-alive connections are pooled per worker. One request per
// call: redirects are the caller's to follow.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "upstream/address/url.hpp"
#include "upstream/client.hpp"
#include "upstream/plain/connection.hpp"

namespace morvel::upstream {

// How one request of an exchange is sent.
struct PlainSend {
    bool get = false;       // GET without a body (after a 301, 302 or 303), otherwise POST with it
    bool send_key = true;   // the Authorization header, when the request has a key
    std::string_view url;   // the address the exchange began with, for failure descriptions
};

// The request head exactly as it is written: request line, Host, Accept, Content-Type,
// Authorization, Content-Length.
std::string plain_request_head(const PlainTarget& target, const Request& request, const PlainSend& how);

class PlainClient {
public:
    // One pool per io_context of `executors` (the workers, in their order), `pooled` idle
    // connections each.
    PlainClient(std::span<const asio::any_io_executor> executors, std::size_t pooled);

    // Sends `request` to `target` from the worker numbered `worker` and waits for the head of the
    // final (non-interim) answer. A pooled connection that turns out closed before any answer
    // arrives is replaced by a new one once. Failures are descriptions as the general client
    // gives them.
    asio::awaitable<std::expected<Response, std::string>> send(std::size_t worker, const PlainTarget& target,
                                                               const Request& request, PlainSend how);

private:
    std::vector<std::shared_ptr<ConnectionPool>> pools_;
};

}  // namespace morvel::upstream
