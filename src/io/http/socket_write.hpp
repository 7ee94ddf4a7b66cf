// Writing to a connection with a send at once: an asynchronous write completes through the
// io_context's queue (one more turn of the loop and an empty poll of the reactor) even when its first
// send took everything, which a socket with room in its send buffer nearly always does.
#pragma once

#include <cstddef>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

namespace morvel::http {

// Sends all of `buffers`: as much as the socket takes at once, then the rest as the socket takes it.
// The socket is made non-blocking first if it is not (the send at once must never wait).
template <class ConstBufferSequence>
boost::asio::awaitable<boost::system::error_code> write_all(boost::asio::ip::tcp::socket& socket,
                                                            const ConstBufferSequence& buffers) {
    boost::system::error_code ec;
    if (!socket.non_blocking()) socket.non_blocking(true, ec);
    std::size_t sent = 0;
    if (!ec) sent = socket.write_some(buffers, ec);
    if (ec == boost::asio::error::would_block) ec = {};
    if (ec) co_return ec;
    boost::beast::buffers_suffix<ConstBufferSequence> rest(buffers);
    rest.consume(sent);
    if (boost::asio::buffer_size(rest) == 0) co_return ec;
    auto [error, n] = co_await boost::asio::async_write(socket, rest, boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return error;
}

}  // namespace morvel::http
