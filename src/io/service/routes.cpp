#include "service/routes.hpp"

#include "service/chat.hpp"
#include "service/completions.hpp"
#include "service/endpoints.hpp"

namespace morvel::service {

http::Router make_routes(const ProxyState& state, access::LocalRequestRule local_rule, std::size_t body_limit) {
    using http::BodyRule;
    using http::Request;
    http::Router router(std::move(local_rule), body_limit);
    router.add("GET", "/health", BodyRule::None, health);
    router.add("GET", "/v1/models", BodyRule::None, [state](Request r) { return list_models(state, std::move(r)); });
    router.add("POST", "/v1/chat/completions", BodyRule::Json,
               [state](Request r) { return handle_chat_completions(state, std::move(r)); });
    router.add("POST", "/v1/completions", BodyRule::Bytes,
               [state](Request r) { return handle_completions(state, std::move(r)); });
    router.add("POST", "/admin/reload", BodyRule::Json, [state](Request r) { return reload(state, std::move(r)); });
    return router;
}

}  // namespace morvel::service
