#include "http/http1.hpp"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "http/exchange.hpp"
#include "http/rejection.hpp"
#include "http/signal.hpp"

namespace morvel::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using Parser = bhttp::request_parser<bhttp::string_body>;

Request to_request(const bhttp::request<bhttp::string_body>& message) {
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = request.target.substr(0, request.target.find('?'));
    request.version = message.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    for (const auto& field : message) request.headers.add(std::string(field.name_string()), std::string(field.value()));
    return request;
}

// Reads the body of the request whose head `parser` holds, answering "Expect: 100-continue" first.
// `read_ended` is notified once nothing more of this request will be read from the connection.
class Http1Body final : public BodySource {
public:
    Http1Body(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser)
        : stream_(stream), buffer_(buffer), parser_(parser), read_ended(stream.get_executor()) {}

    asio::awaitable<std::expected<std::string, BodyError>> read() override {
        auto result = co_await read_body();
        finished_ = true;
        read_ended.notify();
        co_return result;
    }

    // Whether the connection may be watched for the client going away: the request has been read
    // as far as it ever will be.
    bool read_over() const { return parser_.is_done() || finished_; }

    Signal read_ended;

private:
    asio::awaitable<std::expected<std::string, BodyError>> read_body() {
        if (parser_.is_done()) co_return std::move(parser_.get().body());
        if (parser_.content_length() && *parser_.content_length() > kBodyLimit) {
            co_return std::unexpected(BodyError{.too_large = true});
        }
        if (beast::iequals(parser_.get()[bhttp::field::expect], "100-continue")) {
            bhttp::response<bhttp::empty_body> proceed{bhttp::status::continue_, 11};
            auto [ec, n] = co_await bhttp::async_write(stream_, proceed, use_tuple);
            if (ec) co_return std::unexpected(BodyError{.cause = ec.message()});
        }
        parser_.body_limit(kBodyLimit);
        auto [ec, n] = co_await bhttp::async_read(stream_, buffer_, parser_, use_tuple);
        if (ec == bhttp::error::body_limit) co_return std::unexpected(BodyError{.too_large = true});
        if (ec) co_return std::unexpected(BodyError{.cause = ec.message()});
        co_return std::move(parser_.get().body());
    }

    beast::tcp_stream& stream_;
    beast::flat_buffer& buffer_;
    Parser& parser_;
    bool finished_ = false;
};

template <class Body>
void copy_head(const Response& response, bhttp::response<Body>& message, bool keep_alive) {
    message.result(response.status);
    for (const auto& [name, value] : response.headers.fields()) message.insert(name, value);
    message.keep_alive(keep_alive);
}

// Completes once the peer has closed the connection or it failed; pipelined bytes stay unread.
asio::awaitable<void> peer_gone(tcp::socket& socket) {
    while (true) {
        auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, use_tuple);
        if (ec) co_return;
        char byte;
        const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) co_return;
        if (n > 0) {
            // A next request is waiting: nothing more to learn until this answer is written.
            asio::steady_timer forever(socket.get_executor(), asio::steady_timer::time_point::max());
            co_await forever.async_wait(use_tuple);
            co_return;
        }
    }
}

// Completes once the client has gone away after its request was read; until then the connection
// is the body reader's.
asio::awaitable<void> client_gone(tcp::socket& socket, Http1Body& body) {
    while (!body.read_over()) co_await body.read_ended.wait();
    co_await peer_gone(socket);
}

// The answer to one request; nothing when the client went away first, which cancels the handler
// and with it any upstream transfer it waits for.
asio::awaitable<std::optional<Response>> answer(const Router& router, Request request, Http1Body& body,
                                                tcp::socket& socket) {
    auto first = co_await (serve_request(router, std::move(request), body) || client_gone(socket, body));
    if (first.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(first));
}

// The next piece of a streamed body, with a failure of its producer as a value, so that it can race
// peer_gone(): a racing operation that throws would wait for the other one to end.
asio::awaitable<std::expected<std::optional<std::string>, std::string>> next_piece(BodyStream& body) {
    try {
        co_return co_await body.next();
    } catch (const std::exception& error) {
        co_return std::unexpected(std::string(error.what()));
    }
}

asio::awaitable<error_code> write_stream(beast::tcp_stream& stream, Response& response, bool keep_alive, bool chunked) {
    bhttp::response<bhttp::empty_body> head{bhttp::status::ok, 11};
    copy_head(response, head, keep_alive);
    head.chunked(chunked);
    bhttp::response_serializer<bhttp::empty_body> serializer{head};
    if (auto [ec, n] = co_await bhttp::async_write_header(stream, serializer, use_tuple); ec) co_return ec;
    while (true) {
        auto next = co_await (next_piece(*response.stream) || peer_gone(stream.socket()));
        if (next.index() == 1) co_return asio::error::connection_reset;
        // A failed body (logged by the trace layer) leaves a half-sent answer that cannot be completed.
        if (!std::get<0>(next)) co_return asio::error::connection_aborted;
        auto& piece = *std::get<0>(next);
        if (!piece) break;
        if (piece->empty()) continue;
        const auto [ec, n] = chunked ? co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(*piece)), use_tuple)
                                     : co_await asio::async_write(stream, asio::buffer(*piece), use_tuple);
        if (ec) co_return ec;
    }
    if (!chunked) co_return error_code{};
    auto [ec, n] = co_await asio::async_write(stream, bhttp::make_chunk_last(), use_tuple);
    co_return ec;
}

asio::awaitable<error_code> write_response(beast::tcp_stream& stream, Response& response, bool keep_alive,
                                           bool head_only, bool http10) {
    if (response.stream && !head_only) co_return co_await write_stream(stream, response, keep_alive, !http10);
    if (head_only) {
        bhttp::response<bhttp::empty_body> message{bhttp::status::ok, 11};
        copy_head(response, message, keep_alive);
        if (!response.stream) message.content_length(response.body.size());
        auto [ec, n] = co_await bhttp::async_write(stream, message, use_tuple);
        co_return ec;
    }
    bhttp::response<bhttp::string_body> message{bhttp::status::ok, 11};
    copy_head(response, message, keep_alive);
    message.body() = std::move(response.body);
    message.prepare_payload();
    auto [ec, n] = co_await bhttp::async_write(stream, message, use_tuple);
    co_return ec;
}

// The answer to a request head that could not be parsed, as the connection closes.
asio::awaitable<void> refuse_malformed(beast::tcp_stream& stream, error_code parse_error) {
    const auto status = parse_error == bhttp::error::header_limit ? bhttp::status::request_header_fields_too_large
                                                                   : bhttp::status::bad_request;
    bhttp::response<bhttp::empty_body> message{status, 11};
    message.keep_alive(false);
    message.content_length(0);
    co_await bhttp::async_write(stream, message, use_tuple);
}

}  // namespace

asio::awaitable<error_code> serve_http1(beast::tcp_stream& stream, beast::flat_buffer& buffer, const Router& router) {
    while (true) {
        Parser parser;
        parser.body_limit(boost::none);  // checked against kBodyLimit once the route is known
        auto [ec, n] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
        if (ec == bhttp::error::end_of_stream) co_return error_code{};
        if (ec) {
            if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) {
                co_await refuse_malformed(stream, ec);
            }
            co_return ec;
        }
        const auto& message = parser.get();
        const bool head_only = message.method() == bhttp::verb::head;
        const bool http10 = message.version() == 10;
        Http1Body body(stream, buffer, parser);
        std::optional<Response> answered = co_await answer(router, to_request(message), body, stream.socket());
        if (!answered) co_return asio::error::connection_reset;
        Response& response = *answered;
        // A body left unread would be taken for the next request: close instead.
        const bool keep_alive = message.keep_alive() && parser.is_done() && !(http10 && response.stream);
        if (const error_code write_error = co_await write_response(stream, response, keep_alive, head_only, http10)) {
            co_return write_error;
        }
        if (!keep_alive) {
            error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return error_code{};
        }
    }
}

}  // namespace morvel::http
