// The HTTP/1.1 session of one connection: requests read one after another with keep-alive,
// each answered through serve_request; streamed bodies go out with the chunked transfer coding.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "http/idle_watch.hpp"
#include "http/router.hpp"

namespace morvel::http {

// Serves until the peer closes, an error ends the connection or `watch` finds it idle; `buffer`
// holds bytes already read. Returns the error that ended the connection, if any.
asio::awaitable<boost::system::error_code> serve_http1(boost::asio::ip::tcp::socket& socket,
                                                       boost::beast::flat_buffer& buffer, const Router& router,
                                                       IdleWatch& watch);

}  // namespace morvel::http
