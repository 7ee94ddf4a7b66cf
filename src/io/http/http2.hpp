// The HTTP/2 cleartext session of one connection (prior knowledge), driven through libnghttp2's
// session API on the connection's strand: every request stream is answered by its own coroutine,
// and a streamed body is pulled one piece at a time as nghttp2 takes the pieces for DATA frames.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/idle_watch.hpp"
#include "http/router.hpp"

namespace morvel::http {

// Serves until the peer closes, an error ends the connection or `watch` finds it without an open
// stream for too long (it then gets GOAWAY before the close); `received` holds the bytes already
// read (the connection preface). Returns the description of the error that ended it, if any.
asio::awaitable<std::string> serve_http2(asio::ip::tcp::socket socket, std::string_view received,
                                         std::shared_ptr<const Router> router, std::shared_ptr<IdleWatch> watch);

}  // namespace morvel::http
