// The inline tool adapter's flow: the request goes upstream with its tools written into the
// prompt; tool-call tags in the answer become `tool_calls`, in the whole answer or event by event
// in a streamed one. An answer outside 2xx is relayed with its own status and its body as text.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "chat/records.hpp"
#include "config/catalogue.hpp"
#include "service/adapter_result.hpp"
#include "upstream/client.hpp"

namespace morvel::service {

namespace asio = boost::asio;

// Arguments as for serve_pass_through: the caller's, awaited at once; the request is used up.
asio::awaitable<AdapterResult> serve_inline_xml_tools(chat::ChatCompletionRequest&& request,
                                                      const config::ResolvedRoute& route, upstream::Client& client);

}  // namespace morvel::service
