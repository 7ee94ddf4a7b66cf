// Connections of the plain client and the pool that keeps the idle ones of one worker.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace morvel::upstream {

namespace asio = boost::asio;

// What a read takes from the socket at most; a connection's buffer is made this large at once.
inline constexpr std::size_t read_buffer_size = 16 * 1024;

// One connection to an upstream: where it goes ("host:port" as the Host header names it), its
// socket, and the buffer its answers are read into, which it keeps from request to request.
struct PlainConnection {
    PlainConnection(std::string origin, asio::ip::tcp::socket socket);
    std::string origin;
    asio::ip::tcp::socket socket;
    boost::beast::flat_buffer buffer;
};

// Idle connections of one worker, oldest first, at most `bound` of them; used by the worker's
// thread alone (upstream/workers.hpp).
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
    std::deque<std::unique_ptr<PlainConnection>> idle_;
};

}  // namespace morvel::upstream
