// The pass-through adapter's flow: the request, changed only by the endpoint's tools policy, goes
// upstream; the answer comes back with its own status and Content-Type, its body whole, or relayed
// as it arrives for an event stream when the endpoint asks for that.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "chat/records.hpp"
#include "config/catalogue.hpp"
#include "service/adapter_result.hpp"
#include "upstream/client.hpp"

namespace morvel::service {

namespace asio = boost::asio;

// The arguments are the caller's, which awaits the call at once; the request is used up. (Taken by
// value, a request would also stand in the caller's coroutine frame for the whole exchange.)
asio::awaitable<AdapterResult> serve_pass_through(chat::ChatCompletionRequest&& request, const config::ResolvedRoute& route,
                                                  upstream::Client& client);

}  // namespace morvel::service
