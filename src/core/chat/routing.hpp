// Model routing: an exact lookup in the model index, else the fallback route to the first
// endpoint, else the failure "unknown model: {}".
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "chat/proxy_error.hpp"
#include "config/catalogue.hpp"

namespace morvel::chat {

std::expected<std::shared_ptr<const config::ResolvedRoute>, ProxyError> resolve_route(
    const config::EndpointCatalogue& catalogue, std::string_view model);

}  // namespace morvel::chat
