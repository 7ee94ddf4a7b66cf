// Feeding one of Beast's HTTP/1 parsers from a connection: the loop under Beast's own read, without
// its layers of composed operations, which cost several thousand instructions per request.
#pragma once

#include <cstddef>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>

#include "http/idle_watch.hpp"

namespace morvel::http {

// Feeds `parser` from `buffer`, reading at most `read_limit` bytes at a time from the socket when it
// needs more, until `done(parser)`. A connection that ends before the first byte of a message is
// end_of_stream, as with Beast's read; one that ends later is given to the parser as the end.
// `idle` hears of every read.
template <class Parser, class Done>
boost::asio::awaitable<boost::system::error_code> read_until(boost::asio::ip::tcp::socket& socket,
                                                             boost::beast::flat_buffer& buffer, Parser& parser,
                                                             std::size_t read_limit, IdleWatch& idle, Done done) {
    namespace bhttp = boost::beast::http;
    while (!done(parser)) {
        if (buffer.size() != 0) {
            boost::system::error_code ec;
            const std::size_t used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            if (ec && ec != bhttp::error::need_more) co_return ec;
            if (!ec && used != 0) continue;
        }
        auto [ec, n] = co_await socket.async_read_some(buffer.prepare(boost::beast::read_size(buffer, read_limit)),
                                                       boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec == boost::asio::error::eof) {
            if (!parser.got_some()) co_return bhttp::error::end_of_stream;
            boost::system::error_code end;
            parser.put_eof(end);
            co_return end;
        }
        if (ec) co_return ec;
        buffer.commit(n);
        idle.bytes_arrived();
    }
    co_return boost::system::error_code{};
}

}  // namespace morvel::http
