#include "upstream/send_upstream.hpp"

#include <utility>

namespace morvel::upstream {

asio::awaitable<std::expected<Response, std::string>> send_upstream(Client& client, std::string url, std::string body,
                                                                    bool json_body, std::optional<std::string> api_key) {
    return client.send(Request{std::move(url), std::move(body), json_body, std::move(api_key)});
}

}  // namespace morvel::upstream
