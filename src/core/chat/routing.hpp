// Model routing: an exact lookup in the model index, else the fallback route to the first
// endpoint, else the failure "unknown model: {}".
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "chat/proxy_error.hpp"
#include "config/catalogue.hpp"

namespace morvel::chat {

// A request's route: one of the catalogue's own, lent for as long as the caller reads the
// catalogue (no reference count that requests on other threads write too), or the fallback made
// for this request, which it owns.
struct RequestRoute {
    std::shared_ptr<const config::ResolvedRoute> made;
    const config::ResolvedRoute* route = nullptr;  // the lent one, or made's

    const config::ResolvedRoute& operator*() const { return *route; }
};

std::expected<RequestRoute, ProxyError> resolve_route(const config::EndpointCatalogue& catalogue, std::string_view model);

}  // namespace morvel::chat
