#include "service/routes.hpp"

#include "service/endpoints.hpp"

namespace morvel::service {
namespace {

// Stand-ins for the chat and completions handlers until they exist.
asio::awaitable<http::Response> handle_chat_completions(ProxyState, http::Request) {
    co_return http::Response::text(501, "chat completions are not available yet");
}

asio::awaitable<http::Response> handle_completions(ProxyState, http::Request) {
    co_return http::Response::text(501, "completions are not available yet");
}

}  // namespace

http::Router make_routes(const ProxyState& state) {
    using http::BodyRule;
    using http::Request;
    http::Router router;
    router.add("GET", "/health", BodyRule::Bytes, health);
    router.add("GET", "/v1/models", BodyRule::Bytes, [state](Request r) { return list_models(state, std::move(r)); });
    router.add("POST", "/v1/chat/completions", BodyRule::Json,
               [state](Request r) { return handle_chat_completions(state, std::move(r)); });
    router.add("POST", "/v1/completions", BodyRule::Bytes,
               [state](Request r) { return handle_completions(state, std::move(r)); });
    router.add("POST", "/admin/reload", BodyRule::Json, [state](Request r) { return reload(state, std::move(r)); });
    return router;
}

}  // namespace morvel::service
