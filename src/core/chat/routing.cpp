#include "chat/routing.hpp"

namespace morvel::chat {

std::expected<RequestRoute, ProxyError> resolve_route(const config::EndpointCatalogue& catalogue, std::string_view model) {
    if (const config::ResolvedRoute* route = config::lookup_model(catalogue, model)) return RequestRoute{nullptr, route};
    if (auto route = config::fallback_route(catalogue, model)) {
        const config::ResolvedRoute* made = route.get();
        return RequestRoute{std::move(route), made};
    }
    return std::unexpected(ProxyError::message("unknown model: " + std::string(model)));
}

}  // namespace morvel::chat
