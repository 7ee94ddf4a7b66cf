#include "service/pass_through/serve.hpp"

#include <algorithm>

#include "adapters/pass_through/tools_policy.hpp"
#include "chat/writer.hpp"
#include "http/content_type.hpp"
#include "http/plain_fields.hpp"
#include "service/pass_through/relay_body.hpp"
#include "upstream/send_upstream.hpp"

namespace morvel::service {

asio::awaitable<AdapterResult> serve_pass_through(chat::ChatCompletionRequest&& request, const config::ResolvedRoute& route,
                                                  upstream::Client& client) {
    request = adapters::apply_tools_policy(std::move(request), route.tools_policy);
    std::string body = chat::write_request_body(request);
    auto answer = co_await upstream::send_upstream(client, route.endpoint.upstream_url, std::move(body), true,
                                                   route.endpoint.api_key);
    if (!answer) co_return std::unexpected(std::move(answer.error()));

    http::Response response;
    response.status = answer->status;
    if (const auto content_type = answer->headers.find("content-type")) {
        // Byte for byte, but for control characters (the tab aside), which a field may not hold:
        // each becomes a space, so that the answer's head stays well formed.
        std::string relayed(*content_type);
        std::replace_if(relayed.begin(), relayed.end(), http::is_field_control, ' ');
        response.headers.add("content-type", std::move(relayed));
    }
    // A 204 or 304 answer has no body to relay.
    const bool has_body = answer->status != 204 && answer->status != 304;
    if (route.endpoint.relay_streams && has_body && http::announces_event_stream(answer->headers.find("content-type"))) {
        response.stream = relay_stream(std::move(answer->body));
        co_return response;
    }
    auto bytes = co_await answer->body->read_all();
    if (!bytes) co_return std::unexpected(chat::ProxyError::upstream(std::move(bytes.error())));
    response.body = std::move(*bytes);
    co_return response;
}

}  // namespace morvel::service
