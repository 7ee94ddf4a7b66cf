// The endpoint catalogue that requests are served from: endpoints in document order, the profile
// table with the built-in profile, the model index and the fallback route. Built whole, never
// changed afterwards; each route's adapter and tools policy are read from their texts here, once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapters/adapter_kind.hpp"
#include "adapters/inline_xml_tools/streamed_tool_calls.hpp"
#include "adapters/pass_through/tools_policy.hpp"
#include "config/records.hpp"

namespace morvel::adapters::inline_xml_tools { class ToolCallPattern; }

namespace morvel::config {

// What the inline tool adapter takes from a profile, prepared once per catalogue: the compiled
// tool-call pattern (shared read-only) and where streamed answers are searched for tags.
struct InlineTools {
    std::shared_ptr<const adapters::inline_xml_tools::ToolCallPattern> tool_call_pattern;
    adapters::inline_xml_tools::StreamedToolCalls streamed_tool_calls;
};

// One endpoint and its resolved profile, shared read-only by the catalogue and the requests routed
// to it: the endpoint's adapter and tools policy as read from its texts, and what the inline tool
// adapter prepared of that profile.
struct ResolvedRoute {
    EndpointConfig endpoint;
    NamedProfile profile;
    adapters::AdapterKind adapter_kind;
    adapters::ToolsPolicy tools_policy;
    std::shared_ptr<const adapters::inline_xml_tools::ToolCallPattern> tool_call_pattern;
    adapters::inline_xml_tools::StreamedToolCalls streamed_tool_calls;
};

// Hashes text of any string type alike, so that a view finds a key without becoming a string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct EndpointCatalogue {
    std::vector<EndpointConfig> endpoints;
    std::map<std::string, NamedProfile> profiles;
    // One route per endpoint, under each of its model ids.
    std::unordered_map<std::string, std::shared_ptr<const ResolvedRoute>, TextHash, std::equal_to<>> model_index;
    // One per profile of the table.
    std::map<std::string, InlineTools> inline_tools;
    // The route to the first endpoint that models no endpoint lists take, before their own id is
    // added to it; none without endpoints.
    std::optional<ResolvedRoute> fallback;
};

EndpointCatalogue build_catalogue(ProxyConfigPayload document);

// The route stored under exactly `model`, or null.
std::shared_ptr<const ResolvedRoute> lookup_model(const EndpointCatalogue& catalogue, std::string_view model);

// A new route to the first endpoint for a model that no endpoint lists; null without endpoints.
std::shared_ptr<const ResolvedRoute> fallback_route(const EndpointCatalogue& catalogue, std::string_view model);

}  // namespace morvel::config
