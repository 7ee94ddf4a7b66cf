// The listener on 127.0.0.1 and its accept loop. Each accepted connection runs as its own
// coroutine on one of the workers' executors; its first bytes choose HTTP/2 (the connection
// preface) or HTTP/1.1.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/idle_watch.hpp"
#include "http/router.hpp"

namespace morvel::http {

// A listening socket on 127.0.0.1:port whose connections send at once (TCP_NODELAY), or the
// system's description of why it could not be bound.
std::expected<asio::ip::tcp::acceptor, std::string> bind_loopback(asio::io_context& context, std::uint16_t port);

// Accepts connections for ever and gives them to `workers` (not empty): to the accepting worker
// (the one whose executor is the acceptor's, if any) while it serves none, otherwise to each in
// turn. Refused, aborted and reset accepts are retried at once, other failures are logged and
// retried after one second. A connection that does nothing is closed after `limits`.
// A connection's coroutines use its worker's executor without a strand, so each worker must run
// its handlers one at a time: an io_context run by one thread, or a strand. (A strand per
// connection, wrapped in the type-erased executor, cost about a seventh of a request's
// instructions in allocations and property queries.)
asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor acceptor, std::shared_ptr<const Router> router,
                                  std::vector<asio::any_io_executor> workers, IdleLimits limits = kIdleLimits);

}  // namespace morvel::http
