// The chat-completions route.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "service/state.hpp"

namespace morvel::service {

// POST /v1/chat/completions: decode, route by model, dispatch to the endpoint's adapter. Every
// failure after decoding is a 502 with the error's text. `state` is the route table's own copy,
// which outlives every request. It is taken by reference so that requests on different workers do
// not both write the same reference counts.
asio::awaitable<http::Response> handle_chat_completions(const ProxyState& state, http::Request request);

}  // namespace morvel::service
