// What an adapter's flow gives the chat handler: the client's response, or the failure that
// becomes its 502 answer.
#pragma once

#include <expected>

#include "chat/proxy_error.hpp"
#include "http/message.hpp"

namespace morvel::service {

using AdapterResult = std::expected<http::Response, chat::ProxyError>;

}  // namespace morvel::service
