/*
 * Moves its arguments into one request, awaits the client and turns a failure text into an
 * upstream ProxyError.
 */
#include "upstream/send_upstream.hpp"

#include <utility>

namespace morvel::upstream {

// The strings are taken by value and live in the coroutine, but the client is a reference and must
// outlive the await.
asio::awaitable<std::expected<Response, chat::ProxyError>> send_upstream(Client& client, std::string url,
                                                                         std::string body, bool json_body,
                                                                         std::optional<std::string> api_key) {
    Request request{std::move(url), std::move(body), json_body, std::move(api_key)};
    auto response = co_await client.send(std::move(request));
    if (!response) co_return std::unexpected(chat::ProxyError::upstream(std::move(response.error())));
    co_return std::move(*response);
}

}  // namespace morvel::upstream
