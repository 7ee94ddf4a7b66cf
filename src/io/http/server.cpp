#include "http/server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/closed_peers.hpp"
#include "http/http1.hpp"
#include "http/http2.hpp"
#include "log/output.hpp"

namespace morvel::http {
namespace {

using tcp = asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::string_view bytes_of(const boost::beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// Reads until the first bytes either are the HTTP/2 preface or cannot become it. Each read takes
// what has arrived, up to a typical request, so most requests need no second read; both
// protocols go on from the bytes in `buffer`.
asio::awaitable<boost::system::error_code> sniff(tcp::socket& socket, boost::beast::flat_buffer& buffer, IdleWatch& watch) {
    constexpr std::size_t kReadSize = 4096;
    while (buffer.size() < kPreface.size() && kPreface.starts_with(bytes_of(buffer))) {
        auto [ec, n] = co_await socket.async_read_some(buffer.prepare(kReadSize), use_tuple);
        if (ec) co_return ec;
        buffer.commit(n);
        watch.wait_for(IdleWatch::Waiting::Head);  // the first bytes of a request head, or of the preface
    }
    co_return boost::system::error_code{};
}

asio::awaitable<std::string> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router, IdleLimits limits) {
    const auto watch = std::make_shared<IdleWatch>(socket.get_executor(), limits);
    watch->start();
    // Stopped as the connection ends; the sessions' expiry actions refer to their own frames,
    // which end just before with no wait in between.
    const struct Stop {
        IdleWatch& watch;
        ~Stop() { watch.stop(); }
    } stop{*watch};
    watch->on_expiry([&socket] {
        boost::system::error_code ignored;
        socket.cancel(ignored);
    });
    boost::beast::flat_buffer buffer;
    if (const auto ec = co_await sniff(socket, buffer, *watch)) {
        co_return ec == asio::error::eof || watch->expired() ? std::string{} : ec.message();
    }
    if (bytes_of(buffer).starts_with(kPreface)) {
        std::string error = co_await serve_http2(std::move(socket), bytes_of(buffer), std::move(router), watch);
        co_return watch->expired() ? std::string{} : error;
    }
    const auto ec = co_await serve_http1(socket, buffer, *router, *watch);
    co_return ec && !watch->expired() ? ec.message() : std::string{};
}

void report(std::string_view error) {
    if (error.empty()) return;
    log::event(log::logger(log::kServer), spdlog::level::trace, {}, "failed to serve connection: " + std::string(error));
}

bool retry_at_once(const boost::system::error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
           ec == asio::error::connection_reset;
}

// Connections each worker is serving, counted on the workers and read by the accepting one.
using ServedCounts = std::vector<std::atomic<std::size_t>>;

// Runs the connection as a coroutine on its socket's worker, counted while it lasts.
void serve(tcp::socket socket, const std::shared_ptr<const Router>& router, const std::shared_ptr<ServedCounts>& served,
           std::size_t worker, const IdleLimits& limits) {
    (*served)[worker].fetch_add(1, std::memory_order_relaxed);
    const auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(std::move(socket), router, limits),
                   [served, worker](std::exception_ptr failure, std::string error) {
                       (*served)[worker].fetch_sub(1, std::memory_order_relaxed);
                       if (failure) {
                           try {
                               std::rethrow_exception(failure);
                           } catch (const std::exception& e) {
                               error = e.what();
                           } catch (...) {
                               error = "unknown failure";
                           }
                       }
                       report(error);
                   });
}

}  // namespace

std::expected<tcp::acceptor, std::string> bind_loopback(asio::io_context& context, std::uint16_t port) {
    tcp::acceptor acceptor(context);
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    // Accepted connections take TCP_NODELAY over from the listening socket: no call per connection.
    if (!ec) acceptor.set_option(tcp::no_delay(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return acceptor;
    return std::unexpected(ec.message());
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<const Router> router,
                                  std::vector<asio::any_io_executor> workers, IdleLimits limits) {
    // Each worker's set of watched connections, made now so that its descriptor is there from the start.
    for (const auto& worker : workers) asio::use_service<ClosedPeers>(asio::query(worker, asio::execution::context));
    // The accepting worker's place among the workers, if it is one of them.
    const auto found = std::ranges::find(workers, acceptor.get_executor());
    const std::optional<std::size_t> own =
        found == workers.end() ? std::nullopt : std::optional<std::size_t>(found - workers.begin());
    const auto served = std::make_shared<ServedCounts>(workers.size());
    // Connections are taken when the listening socket is ready, each given to its worker as it is
    // taken: the choice is made then, not when the wait began.
    boost::system::error_code ignored;
    acceptor.non_blocking(true, ignored);
    // A failure other than a refused, aborted or reset connection is logged and waited out.
    const auto pause_after = [&acceptor](const boost::system::error_code& ec) -> asio::awaitable<void> {
        log::event(log::logger(log::kServer), spdlog::level::err, {}, "accept error: " + ec.message());
        asio::steady_timer pause(acceptor.get_executor(), std::chrono::seconds(1));
        co_await pause.async_wait(use_tuple);
    };
    std::size_t next = 0;
    for (;;) {
        if (auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, use_tuple); ec) {
            co_await pause_after(ec);
            continue;
        }
        for (;;) {
            // The accepting worker keeps a connection while it serves none: no other worker is
            // woken for it and its caches are warm. Otherwise the workers take connections in turn.
            const bool keep = own && (*served)[*own].load(std::memory_order_relaxed) == 0;
            const std::size_t worker = keep ? *own : next;
            boost::system::error_code ec;
            tcp::socket socket = acceptor.accept(workers[worker], ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) break;
            if (ec) {
                if (retry_at_once(ec)) continue;
                co_await pause_after(ec);
                break;
            }
            next = (worker + 1) % workers.size();  // after a kept one, the turns go on from the next worker
            socket.non_blocking(true, ignored);  // streamed responses are sent at once where the socket takes them
            serve(std::move(socket), router, served, worker, limits);
            // A connection kept here starts before the next accept: its request is on its way
            // upstream before the listening socket is polled and watched again.
            if (keep) co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
        }
    }
}

}  // namespace morvel::http
