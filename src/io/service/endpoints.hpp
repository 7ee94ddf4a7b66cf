// The service's own small JSON API: the health check, the model list and the configuration reload.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "service/state.hpp"

namespace morvel::service {

// 200 {"status":"ok"}; touches no state.
asio::awaitable<http::Response> health(http::Request request);

// 200 {"object":"list","data":[{"id","object":"model","owned_by"}...]} in document order.
asio::awaitable<http::Response> list_models(ProxyState state, http::Request request);

// Replaces the whole catalogue with the one built from the request body; 200 {"reloaded":true},
// or 400/422 for a body that is not a configuration document.
asio::awaitable<http::Response> reload(ProxyState state, http::Request request);

}  // namespace morvel::service
