/*
 * Takes requests from one connection's buffer along two paths. take_plain tries the bytes at hand;
 * after a false, read_head starts a parser, which read_until feeds from the buffer first and then
 * from the socket. `plain_` records the path last taken, and read and take_whole follow it to the
 * body. Both paths consume only the bytes they used, so what follows a request stays in the buffer
 * for the next one.
 */
#include "http/request_reader.hpp"

#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>

namespace morvel::http {
namespace {

namespace bhttp = boost::beast::http;
using boost::system::error_code;

// Errors come back as values beside the result instead of being thrown.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

}  // namespace

RequestReader::RequestReader(asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer, IdleWatch& idle,
                             std::size_t body_limit, std::function<void()> body_read)
    : socket_(socket), buffer_(buffer), idle_(idle), body_limit_(body_limit), body_read_(std::move(body_read)) {}

// The loop under Beast's own read, without its layers of composed operations, which cost several
// thousand instructions per request. A connection that ends before the first byte of a request is
// end_of_stream, as with Beast's read; one that ends later is given to the parser as the end.
template <class Done>
asio::awaitable<error_code> RequestReader::read_until(Done done) {
    error_code ec;
    while (!done(*parser_)) {
        if (buffer_.size() != 0) {
            const std::size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            // need_more is no failure: the bytes the parser could not use yet stay in the buffer
            // until a read adds to them.
            if (ec && ec != bhttp::error::need_more) break;
            // After progress `done` is asked again before any read: a request that is already
            // complete may have nothing behind it, and the read would wait for bytes that do not
            // come.
            const bool progress = !ec && used != 0;
            ec = {};
            if (progress) continue;
        }
        auto [read_error, n] =
            co_await socket_.async_read_some(buffer_.prepare(boost::beast::read_size(buffer_, kReadLimit)), use_tuple);
        if (read_error == asio::error::eof) {
            if (parser_->got_some()) {
                parser_->put_eof(ec);
            } else {
                ec = bhttp::error::end_of_stream;
            }
            break;
        }
        if (read_error) {
            ec = read_error;
            break;
        }
        buffer_.commit(n);
        idle_.bytes_arrived();
    }
    idle_.wait_for(IdleWatch::Waiting::Nothing);  // a request in progress, or a response to a bad one
    co_return ec;
}

bool RequestReader::take_plain() {
    const auto bytes = buffer_.cdata();
    plain_ = read_plain_request(std::string_view(static_cast<const char*>(bytes.data()), bytes.size()), plain_request_);
    if (!plain_) return false;
    parser_.reset();
    idle_.wait_for(IdleWatch::Waiting::Nothing);  // a request in progress
    buffer_.consume(plain_request_.size);
    return true;
}

asio::awaitable<error_code> RequestReader::read_head() {
    plain_ = false;
    // A Beast parser reads a single message, so each request gets a new one.
    parser_.emplace();
    parser_->body_limit(boost::none);  // checked against the router's limit once the route is known
    idle_.wait_for(IdleWatch::Waiting::Head);
    return read_until([](const RequestParser& p) { return p.is_header_done(); });
}

asio::awaitable<std::expected<std::string, BodyError>> RequestReader::read() {
    if (plain_) co_return std::move(plain_request_.body);
    // Noted before the read, which changes it: a body that was complete along with its head needed
    // no wait, and body_read_ is not called for it.
    const bool read_before = parser_->is_done();
    auto result = co_await read_parsed_body();
    if (!read_before) body_read_();
    co_return result;
}

std::optional<std::string> RequestReader::take_whole() {
    if (plain_) return std::move(plain_request_.body);
    return std::nullopt;
}

asio::awaitable<std::expected<std::string, BodyError>> RequestReader::read_parsed_body() {
    if (parser_->is_done()) co_return std::move(parser_->body());
    // A declared length over the limit is refused before "100 Continue" could invite the client to
    // send the body.
    if (parser_->content_length() && *parser_->content_length() > body_limit_) {
        co_return std::unexpected(BodyError{.too_large = true});
    }
    if (parser_->continue_expected()) {
        bhttp::response<bhttp::empty_body> proceed{bhttp::status::continue_, 11};
        auto [ec, n] = co_await bhttp::async_write(socket_, proceed, use_tuple);
        if (ec) co_return std::unexpected(BodyError{.cause = ec.message()});
    }
    // This limit also stops a chunked body, which declares no length to check beforehand;
    // read_until then returns the body_limit error.
    parser_->body_limit(body_limit_);
    parser_->eager(true);
    idle_.wait_for(IdleWatch::Waiting::Body);
    const error_code ec = co_await read_until([](const RequestParser& p) { return p.is_done(); });
    if (ec == bhttp::error::body_limit) co_return std::unexpected(BodyError{.too_large = true});
    if (ec) co_return std::unexpected(BodyError{.cause = ec.message()});
    co_return std::move(parser_->body());
}

}  // namespace morvel::http
