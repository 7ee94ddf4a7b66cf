/*
 * Picks the route for a model name; since `fallback_route` answers whenever an endpoint exists,
 * the error arises only for a catalogue without endpoints.
 */
#include "chat/routing.hpp"

namespace morvel::chat {

std::expected<std::shared_ptr<const config::ResolvedRoute>, ProxyError> resolve_route(
    const config::EndpointCatalogue& catalogue, std::string_view model) {
    if (auto route = config::lookup_model(catalogue, model)) return route;
    if (auto route = config::fallback_route(catalogue, model)) return route;
    return std::unexpected(ProxyError::message("unknown model: " + std::string(model)));
}

}  // namespace morvel::chat
