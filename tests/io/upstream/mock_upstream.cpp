/*
 * Plays an HTTP/1.1 server on loopback with one thread of its own, giving certain paths a fixed
 * behaviour, down to misframed answers and early hang-ups, and echoing the body for the rest. Each
 * accepted connection gets a coroutine that reads a request, records it and replies, until the
 * client goes or the path calls for closing. The record is made before the reply is sent, so a
 * client that has its answer also finds its request in requests().
 */
#include "mock_upstream.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

namespace morvel::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// "alpha" becomes "5\r\nalpha\r\n", with the size in hex. Empty data would produce the end marker
// of the whole body.
std::string chunk(std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return std::string(size) + std::string(data) + "\r\n";
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const auto found = std::ranges::find(headers, lower(name), &std::pair<std::string, std::string>::first);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

// Port 0 lets the system choose a free one. The socket listens before the thread starts, so a
// client may connect as soon as the constructor returns.
MockUpstream::MockUpstream() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

// accept_loop() has no end of its own, so joining without stop() would hang.
MockUpstream::~MockUpstream() {
    io_.stop();
    thread_.join();
}

std::string MockUpstream::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> MockUpstream::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

asio::awaitable<void> MockUpstream::accept_loop() {
    for (;;) {
        tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
        ++connections_;
        asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> MockUpstream::serve(tcp::socket socket) {
    boost::system::error_code error;
    // Each operation overwrites the shared error instead of throwing, so it has to be looked at
    // before the next one.
    auto token = asio::redirect_error(asio::use_awaitable, error);
    // Taking the data by value keeps it alive in the coroutine while the write refers to it.
    const auto send = [&](std::string data) -> asio::awaitable<bool> {
        co_await asio::async_write(socket, asio::buffer(data), token);
        co_return !error;
    };
    const auto pause = [&](std::chrono::milliseconds duration) -> asio::awaitable<void> {
        asio::steady_timer timer(socket.get_executor(), duration);
        co_await timer.async_wait(token);
    };
    // Lives across requests because a read may fetch bytes of the next one.
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        // Beast's default limit of 1 MiB would refuse the 2 MiB body of the client test.
        parser.body_limit(16 * 1024 * 1024);
        co_await http::async_read(socket, buffer, parser, token);
        if (error) co_return;
        const auto& request = parser.get();
        RecordedRequest recorded{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
        for (const auto& field : request) recorded.headers.emplace_back(lower(field.name_string()), field.value());
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(recorded);
        }

        const std::string_view target = recorded.target;
        if (target.starts_with("/go?status=")) {
            // For "/go?status=307&to=/echo" the status starts at 11 and to is 14, giving "307" and
            // "/echo".
            const auto to = target.find("&to=");
            const std::string status(target.substr(11, to - 11));
            if (!co_await send("HTTP/1.1 " + status + " Moved\r\nLocation: " + std::string(target.substr(to + 4)) +
                               "\r\nContent-Length: 0\r\n\r\n")) {
                co_return;
            }
        } else if (target == "/interim") {
            if (!co_await send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                               "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal")) {
                co_return;
            }
        } else if (target == "/sloppy") {
            if (!co_await send("HTTP/1.1 200\nContent-Length: 99\nX-Odd: a\x01b\nTransfer-Encoding: chunked\n\n"
                               "6\r\nsloppy\r\n0\r\n\r\n")) {
                co_return;
            }
        } else if (target == "/until-close") {
            // Neither a length nor chunks are announced, so only the close, made by destroying the
            // socket on return, ends the body.
            co_await send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end");
            co_return;
        } else if (target == "/then-close") {
            co_await send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
            co_return;  // without saying so: the client finds out when it uses the connection again
        } else if (target == "/redirect" || target == "/moved") {
            const std::string location = target == "/redirect" ? "/redirect" : "/echo";
            if (!co_await send("HTTP/1.1 307 Temporary Redirect\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n")) co_return;
        } else if (target == "/chunks") {
            if (!co_await send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) co_return;
            for (const char* piece : {"alpha", "beta", "gamma"}) {
                if (!co_await send(chunk(piece))) co_return;
                co_await pause(30ms);
            }
            if (!co_await send("0\r\n\r\n")) co_return;
        } else if (target == "/hold") {
            if (!co_await send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk("first"))) co_return;
            // With no further request from the client, this read ends only when it closes the
            // connection, which is reported as an error.
            char byte = 0;
            co_await socket.async_read_some(asio::buffer(&byte, 1), token);
            if (error) ++closed_by_peer_;
            co_return;
        } else if (target == "/close-mid-body") {
            co_await send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\npartial");
            co_return;
        } else if (target == "/big") {
            if (!co_await send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big_body_size) + "\r\n\r\n")) co_return;
            const std::string piece(64 * 1024, 'x');
            // When the client stops reading, send() stays suspended and the counter stands still.
            // The body matches its announced length only if big_body_size is a multiple of 64 KiB.
            for (std::size_t sent = 0; sent < big_body_size; sent += piece.size()) {
                if (!co_await send(piece)) co_return;
                big_bytes_sent_ += piece.size();
            }
        } else {
            if (!co_await send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Mock: 1\r\nX-Mock: 2\r\nContent-Length: " +
                               std::to_string(recorded.body.size()) + "\r\n\r\n" + recorded.body)) {
                co_return;
            }
        }
    }
}

// The acceptor closes on return, so the port is free at that moment but not reserved.
unsigned short unused_port() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace morvel::test
