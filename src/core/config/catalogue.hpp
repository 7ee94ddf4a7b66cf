// The endpoint catalogue that requests are served from: endpoints in document order, the profile
// table with the built-in profile, and the model index. Built whole, never changed afterwards.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/records.hpp"

namespace morvel::adapters::inline_xml_tools { class ToolCallPattern; }

namespace morvel::config {

// A request's own copy of one endpoint and its resolved profile. The compiled tool-call pattern of
// that profile is shared read-only between the catalogue and its routes.
struct ResolvedRoute {
    EndpointConfig endpoint;
    NamedProfile profile;
    std::shared_ptr<const adapters::inline_xml_tools::ToolCallPattern> tool_call_pattern;
};

struct EndpointCatalogue {
    std::vector<EndpointConfig> endpoints;
    std::map<std::string, NamedProfile> profiles;
    std::unordered_map<std::string, ResolvedRoute> model_index;
    // Compiled patterns: one per profile of the table, and one for the default profile.
    std::map<std::string, std::shared_ptr<const adapters::inline_xml_tools::ToolCallPattern>> patterns;
    std::shared_ptr<const adapters::inline_xml_tools::ToolCallPattern> default_pattern;
};

EndpointCatalogue build_catalogue(ProxyConfigPayload document);

// A copy of the route stored under exactly `model`, or nothing.
std::optional<ResolvedRoute> lookup_model(const EndpointCatalogue& catalogue, std::string_view model);

// The route to the first endpoint for a model that no endpoint lists; nothing without endpoints.
std::optional<ResolvedRoute> fallback_route(const EndpointCatalogue& catalogue, std::string_view model);

}  // namespace morvel::config
