// The listener on 127.0.0.1 and its accept loop. Each accepted connection runs as its own
// coroutine on its own strand; its first bytes choose HTTP/2 (the connection preface) or HTTP/1.1.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/router.hpp"

namespace morvel::http {

// A listening socket on 127.0.0.1:port, or the system's description of why it could not be bound.
std::expected<asio::ip::tcp::acceptor, std::string> bind_loopback(asio::io_context& context, std::uint16_t port);

// Accepts connections for ever: refused, aborted and reset accepts are retried at once, other
// failures are logged and retried after one second.
asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Router> router);

}  // namespace morvel::http
