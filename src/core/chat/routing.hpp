// Model routing: an exact lookup in the model index, else the fallback route to the first
// endpoint, else the failure "unknown model: {}".
#pragma once

#include <expected>
#include <string_view>

#include "chat/proxy_error.hpp"
#include "config/catalogue.hpp"

namespace morvel::chat {

std::expected<config::ResolvedRoute, ProxyError> resolve_route(const config::EndpointCatalogue& catalogue,
                                                                std::string_view model);

}  // namespace morvel::chat
