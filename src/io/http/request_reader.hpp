// Reads the requests of one HTTP/1.1 connection, one after another. A request that arrived whole
// in the plain form nearly every client sends (http/plain_request.hpp) is taken out of the buffer
// without a parser or a wait; any other goes to RequestParser, which reads its head and, when the
// handler asks for it, its body ("Expect: 100-continue" answered first).
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include "http/exchange.hpp"
#include "http/idle_watch.hpp"
#include "http/message.hpp"
#include "http/plain_request.hpp"
#include "http/request_parser.hpp"

namespace morvel::http {

// The most one read of the connection takes.
inline constexpr std::size_t kReadLimit = 64 * 1024;

// The reader is also the body source of the request it has read last.
class RequestReader final : public BodySource {
public:
    // `body_read` runs once a body that had to be read from the connection has been read.
    RequestReader(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer, IdleWatch& idle,
                  std::size_t body_limit, std::function<void()> body_read);

    // The next request, taken out of the buffer when it is there whole in the plain form; false
    // when it must be read with read_head().
    bool take_plain();
    // The next request's head read with the parser, from the buffer and then the connection.
    // end_of_stream when the client closed the connection before a request began; a Beast parse
    // error when the head cannot be read.
    asio::awaitable<boost::system::error_code> read_head();

    // The head taken or read last, for the taking.
    Request& head() { return plain_ ? plain_request_.head : parser_->head(); }
    // Whether all of the request's body has been read.
    bool body_read() const { return plain_ || parser_->is_done(); }
    // Whether the connection may carry another request: the client asked for no close, and no
    // body is left unread (it would be taken for the next request).
    bool keep_alive() const { return plain_ ? plain_request_.keep_alive : parser_->keep_alive() && parser_->is_done(); }

    asio::awaitable<std::expected<std::string, BodyError>> read() override;
    std::optional<std::string> take_whole() override;

private:
    asio::awaitable<std::expected<std::string, BodyError>> read_parsed_body();
    // Feeds the parser from the buffer, reading the connection when it needs more, until
    // `done(parser)`; every read is told to the idle watch, which then waits for nothing.
    template <class Done>
    asio::awaitable<boost::system::error_code> read_until(Done done);

    boost::asio::ip::tcp::socket& socket_;
    boost::beast::flat_buffer& buffer_;
    IdleWatch& idle_;
    std::size_t body_limit_;
    std::function<void()> body_read_;
    bool plain_ = false;                   // the request was read without the parser, into:
    PlainRequest plain_request_;
    std::optional<RequestParser> parser_;  // the parser of any other request
};

}  // namespace morvel::http
