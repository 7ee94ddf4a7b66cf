// The one way every upstream request is made: POST of a JSON or raw body to the target address,
// with the bearer key when there is one, waiting for the response head.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "chat/proxy_error.hpp"
#include "upstream/client.hpp"

namespace morvel::upstream {

// `json_body` sends Content-Type "application/json"; raw bytes go without a Content-Type. An empty
// key sends no Authorization header. Any status is an answer; failures are Upstream errors.
asio::awaitable<std::expected<Response, chat::ProxyError>> send_upstream(Client& client, std::string url,
                                                                         std::string body, bool json_body,
                                                                         std::optional<std::string> api_key);

}  // namespace morvel::upstream
