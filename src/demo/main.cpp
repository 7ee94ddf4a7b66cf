// The demo model: a small model server for `./run --demo`. It listens on 127.0.0.1 at the port given
// as its one argument (0 lets the system choose), prints "demo model listening on
// 127.0.0.1:PORT" once it accepts connections, and answers POST /v1/chat/completions with the
// replies of reply.hpp: a whole chat.completion, or with "stream": true one token per event.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "reply.hpp"
#include "wire.hpp"

namespace {

namespace demo = morvel::demo;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Makes each awaited operation yield its error code as a value to unpack, instead of throwing.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBodyLimit = 8 * 1024 * 1024;
constexpr auto kIdle = 30s;           // the time each read of a request and each write may take
constexpr auto kTokenPause = 20ms;    // between streamed tokens, so that a terminal shows them arrive
constexpr auto kAcceptRetry = 100ms;  // after a failed accept (no descriptors left), before the next

std::uint64_t answers = 0;  // one thread serves every connection

// The counter is raised before use, so the first id ends in 1. A clock set before 1970 gives 0
// rather than wrapping to a huge unsigned number.
demo::Stamp next_stamp(std::string model) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    return {"chatcmpl-demo-" + std::to_string(++answers), static_cast<std::uint64_t>(std::max<std::int64_t>(0, seconds)),
            std::move(model)};
}

// Writes a JSON answer; false when the connection is to be closed.
asio::awaitable<bool> send_json(beast::tcp_stream& connection, http::status status, std::string body, unsigned version,
                                bool keep_alive) {
    http::response<http::string_body> response(status, version);
    response.set(http::field::content_type, "application/json");
    response.keep_alive(keep_alive);
    response.body() = std::move(body);
    // Derives Content-Length from the body, so it must come after the body is set.
    response.prepare_payload();
    connection.expires_after(kIdle);
    auto [ec, n] = co_await http::async_write(connection, response, use_tuple);
    co_return !ec && keep_alive;
}

// A read that failed on bytes that are not an HTTP/1.1 request, not on a connection that closed or
// went quiet.
bool malformed(const boost::system::error_code& ec) {
    // Beast's HTTP errors share one category, so any one of its codes identifies it. The two
    // exclusions belong to it as well: a peer that closed between messages or in the middle of
    // one.
    return ec.category() == make_error_code(http::error::bad_version).category() && ec != http::error::end_of_stream &&
           ec != http::error::partial_message;
}

// Writes `events` as one chunk each, pausing between them.
asio::awaitable<bool> stream(beast::tcp_stream& connection, const std::vector<std::string>& events, unsigned version) {
    http::response<http::empty_body> head(http::status::ok, version);
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-cache");
    head.chunked(true);
    // Only the header goes through the serializer; the chunks are framed by hand below.
    http::response_serializer<http::empty_body> serializer(head);
    connection.expires_after(kIdle);
    if (auto [ec, n] = co_await http::async_write_header(connection, serializer, use_tuple); ec) co_return false;
    asio::steady_timer pause(connection.get_executor());
    for (const std::string& event : events) {
        // Comparing addresses finds the first event, which goes out without a pause.
        if (&event != &events.front()) {
            pause.expires_after(kTokenPause);
            co_await pause.async_wait(use_tuple);
        }
        // The deadline is renewed for each event, so a long answer may last well beyond 30 seconds
        // in total.
        connection.expires_after(kIdle);
        if (auto [ec, n] = co_await asio::async_write(connection, http::make_chunk(asio::buffer(event)), use_tuple); ec) {
            co_return false;
        }
    }
    // The zero-length chunk ends the body; without it the client could not tell a finished answer
    // from a cut one, nor reuse the connection.
    auto [ec, n] = co_await asio::async_write(connection, http::make_chunk_last(), use_tuple);
    co_return !ec;
}

// Answers one request; false when the connection is to be closed.
asio::awaitable<bool> answer(beast::tcp_stream& connection, const http::request<http::string_body>& request) {
    const auto send = [&](http::status status, std::string body) {
        return send_json(connection, status, std::move(body), request.version(), request.keep_alive());
    };
    // The path is checked before the method, so a GET elsewhere gets 404, not 405. The target
    // includes any query: "/v1/chat/completions?x=1" is not found either.
    if (request.target() != "/v1/chat/completions") {
        co_return co_await send(http::status::not_found,
                                demo::error_body("the demo model serves POST /v1/chat/completions only"));
    }
    if (request.method() != http::verb::post) {
        co_return co_await send(http::status::method_not_allowed, demo::error_body("use POST"));
    }
    // With exceptions off, bad JSON yields a discarded value, which is not an object and so gets
    // the same 400. The key is tested before it is indexed because indexing a const object needs
    // it to exist.
    const auto body = nlohmann::json::parse(request.body(), nullptr, false);
    if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) {
        co_return co_await send(http::status::bad_request,
                                demo::error_body("the body must be a JSON object with a \"messages\" array"));
    }
    const auto model = body.find("model");
    const auto stamp = next_stamp(model != body.end() && model->is_string() ? model->get<std::string>() : "demo");
    const std::string text = demo::reply(body["messages"]);
    const auto streamed = body.find("stream");
    // Only the JSON boolean true selects streaming; 1 or "true" gets the whole answer.
    if (streamed != body.end() && *streamed == true) {
        // The temporary vector of events lives until this co_await ends, so the references and
        // buffers in stream() stay valid.
        co_return co_await stream(connection, demo::stream_events(stamp, demo::tokens(text)), request.version()) &&
            request.keep_alive();
    }
    co_return co_await send(http::status::ok, demo::whole_answer(stamp, text));
}

// Serves one connection, request after request, until a read fails or an answer asks to close. The
// buffer outlives each request because a read may take in the first bytes of the next one; the
// parser is new each time, as it handles a single message.
asio::awaitable<void> serve(tcp::socket socket) {
    beast::tcp_stream connection(std::move(socket));
    beast::flat_buffer buffer;
    while (true) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(kBodyLimit);
        connection.expires_after(kIdle);
        auto [ec, n] = co_await http::async_read(connection, buffer, parser, use_tuple);
        // Tested before malformed(), which would also accept this code, being of the same
        // category.
        if (ec == http::error::body_limit) {
            const std::string limit = std::to_string(kBodyLimit >> 20) + " MiB";
            // No complete request is there to take the version from, hence 11 for HTTP/1.1. The
            // connection closes because the rest of the body is still unread.
            co_await send_json(connection, http::status::payload_too_large,
                               demo::error_body("the body is larger than " + limit), 11, false);
        } else if (malformed(ec)) {
            co_await send_json(connection, http::status::bad_request,
                               demo::error_body("not an HTTP/1.1 request: " + ec.message()), 11, false);
        }
        // Timeouts and closed connections arrive here without an answer.
        if (ec) break;
        if (!co_await answer(connection, parser.get())) break;
    }
    boost::system::error_code ignored;
    // Ends the sending side after what was written; an error is of no use, since the socket closes
    // on return.
    connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Owns the acceptor in its coroutine frame and never returns, which keeps the io_context running.
asio::awaitable<void> accept_loop(tcp::acceptor acceptor) {
    asio::steady_timer retry(acceptor.get_executor());
    while (true) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec) {
            // Without this pause a lasting failure would make the loop spin.
            retry.expires_after(kAcceptRetry);
            co_await retry.async_wait(use_tuple);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);  // each event leaves as it is written
        // Each connection is its own coroutine, so a slow client does not hold up accepting.
        asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Any count but one argument becomes the empty text, which leads to the usage message.
    const std::string_view port_text = argc == 2 ? argv[1] : "";
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // The whole text must be consumed and fit 16 bits: "80x" stops at the x, and "70000" is out of
    // range.
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size()) {
        std::cerr << "usage: morvel-demo-model PORT   (a port number, 0 lets the system choose)\n";
        return 2;
    }
    asio::io_context context(1);
    tcp::acceptor acceptor(context);
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    // Each step runs only while ec is clear, so the message below tells the first failure. The
    // address option must precede bind to have effect; it lets a restart take a port whose old
    // connections still linger.
    if (acceptor.open(endpoint.protocol(), ec); !ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        std::cerr << "morvel-demo-model: cannot listen on 127.0.0.1:" << port << ": " << ec.message() << "\n";
        return 1;
    }
    // Asks the acceptor for the port, since with 0 the system has chosen it; this must come before
    // the acceptor is moved away. std::endl flushes, so a program reading the output sees the line
    // at once.
    std::cout << "demo model listening on 127.0.0.1:" << acceptor.local_endpoint().port() << std::endl;
    asio::co_spawn(context, accept_loop(std::move(acceptor)), asio::detached);
    context.run();
    return 0;
}
