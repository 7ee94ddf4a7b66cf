// The legacy completions relay.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "service/state.hpp"

namespace morvel::service {

// POST /v1/completions: the raw body relayed to the first endpoint's completions address. `state`
// is the route table's own copy, which outlives every request; by reference, so that requests on
// different workers do not both write the same reference counts.
asio::awaitable<http::Response> handle_completions(const ProxyState& state, http::Request request);

}  // namespace morvel::service
