// The adapters' I/O flows: each sends its upstream request through the shared client and turns
// the answer into the client's response, or fails with a ProxyError.
#pragma once

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "chat/proxy_error.hpp"
#include "chat/records.hpp"
#include "config/catalogue.hpp"
#include "http/message.hpp"
#include "upstream/client.hpp"

namespace morvel::service {

namespace asio = boost::asio;

using AdapterResult = std::expected<http::Response, chat::ProxyError>;

// The arguments are the caller's, which awaits the call at once; the request is used up. (Taken by
// value, a request would also stand in the caller's coroutine frame for the whole exchange.)
asio::awaitable<AdapterResult> serve_pass_through(chat::ChatCompletionRequest&& request, const config::ResolvedRoute& route,
                                                  upstream::Client& client);

asio::awaitable<AdapterResult> serve_inline_xml_tools(chat::ChatCompletionRequest&& request,
                                                      const config::ResolvedRoute& route, upstream::Client& client);

}  // namespace morvel::service
