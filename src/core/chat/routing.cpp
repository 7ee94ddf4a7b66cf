#include "chat/routing.hpp"

namespace morvel::chat {

std::expected<config::ResolvedRoute, ProxyError> resolve_route(const config::EndpointCatalogue& catalogue,
                                                                std::string_view model) {
    if (auto route = config::lookup_model(catalogue, model)) return std::move(*route);
    if (auto route = config::fallback_route(catalogue, model)) return std::move(*route);
    return std::unexpected(ProxyError::message("unknown model: " + std::string(model)));
}

}  // namespace morvel::chat
