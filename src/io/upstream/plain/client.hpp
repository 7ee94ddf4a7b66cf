// HTTP/1.1 over plain TCP for the upstreams that need nothing more: the request head and body go
// out in one gathered write, the answer is read with Beast's parser only as fast as its consumer
// asks for it, and idle keep-alive connections are pooled per io_context. One request per call:
// redirects are the caller's to follow.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "upstream/client.hpp"
#include "upstream/address/url.hpp"

namespace morvel::upstream {

// One connection to an upstream: where it goes ("host:port" as the Host header names it), its
// socket, and the buffer its answers are read into, which it keeps from request to request.
struct PlainConnection {
    PlainConnection(std::string origin, asio::ip::tcp::socket socket);
    std::string origin;
    asio::ip::tcp::socket socket;
    boost::beast::flat_buffer buffer;
};

// Idle connections of one io_context, oldest first, at most `bound` of them. Safe from any thread.
class ConnectionPool {
public:
    ConnectionPool(asio::any_io_executor executor, std::size_t bound) : executor_(std::move(executor)), bound_(bound) {}

    const asio::any_io_executor& executor() const { return executor_; }
    // The most recently used idle connection to `origin`, if any.
    std::unique_ptr<PlainConnection> take(std::string_view origin);
    // Keeps the connection for the next request to its origin; the oldest goes when the pool is full.
    void give(std::unique_ptr<PlainConnection> connection);

private:
    asio::any_io_executor executor_;
    const std::size_t bound_;
    std::mutex mutex_;
    std::deque<std::unique_ptr<PlainConnection>> idle_;
};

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
    // One pool per io_context of `executors`, `pooled` idle connections each.
    PlainClient(std::span<const asio::any_io_executor> executors, std::size_t pooled);

    // Sends `request` to `target` and waits for the head of the final (non-interim) answer. A
    // pooled connection that turns out closed before any answer arrives is replaced by a new one
    // once. Failures are descriptions as the general client gives them.
    asio::awaitable<std::expected<Response, std::string>> send(const PlainTarget& target, const Request& request,
                                                               PlainSend how);

private:
    std::shared_ptr<ConnectionPool> pool_for(const asio::any_io_executor& executor) const;

    std::vector<std::shared_ptr<ConnectionPool>> pools_;
};

}  // namespace morvel::upstream
