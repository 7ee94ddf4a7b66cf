#include "config/catalogue.hpp"

#include <algorithm>

#include "adapters/inline_xml_tools/extract.hpp"

namespace morvel::config {
namespace {

using adapters::inline_xml_tools::ToolCallPattern;

InlineTools prepare(const NamedProfile& profile) {
    return {std::make_shared<const ToolCallPattern>(profile.tool_format_profile),
            adapters::inline_xml_tools::streamed_tool_calls(profile.tool_format_profile)};
}

ResolvedRoute route_to(EndpointConfig endpoint, NamedProfile profile, const InlineTools& tools) {
    const adapters::AdapterKind kind = adapters::adapter_kind(endpoint.adapter);
    const adapters::ToolsPolicy policy = adapters::tools_policy(endpoint.tools_policy);
    return {std::move(endpoint), std::move(profile), kind, policy, tools.tool_call_pattern, tools.streamed_tool_calls};
}

// The first endpoint's route for unlisted models. No second lookup under the built-in name here:
// a missing profile gives the default values (contract: the fallback route's profile resolution).
ResolvedRoute fallback_to(const EndpointConfig& first, const EndpointCatalogue& catalogue) {
    const auto found = catalogue.profiles.find(first.adapter_profile.value_or(kBuiltInProfileName));
    if (found == catalogue.profiles.end()) return route_to(first, NamedProfile{}, prepare(NamedProfile{}));
    return route_to(first, found->second, catalogue.inline_tools.at(found->first));
}

}  // namespace

EndpointCatalogue build_catalogue(ProxyConfigPayload document) {
    EndpointCatalogue catalogue;
    catalogue.profiles.emplace(kBuiltInProfileName, NamedProfile{});
    for (auto& [name, profile] : document.profiles) catalogue.profiles.insert_or_assign(name, std::move(profile));
    for (const auto& [name, profile] : catalogue.profiles) catalogue.inline_tools.emplace(name, prepare(profile));

    for (const EndpointConfig& endpoint : document.endpoints) {
        auto found = catalogue.profiles.find(endpoint.adapter_profile.value_or(kBuiltInProfileName));
        if (found == catalogue.profiles.end()) found = catalogue.profiles.find(kBuiltInProfileName);
        const auto route = std::make_shared<const ResolvedRoute>(
            route_to(endpoint, found->second, catalogue.inline_tools.at(found->first)));
        for (const ModelConfig& model : endpoint.models) catalogue.model_index.insert_or_assign(model.id, route);
    }
    if (!document.endpoints.empty()) catalogue.fallback = fallback_to(document.endpoints.front(), catalogue);
    catalogue.endpoints = std::move(document.endpoints);
    return catalogue;
}

std::shared_ptr<const ResolvedRoute> lookup_model(const EndpointCatalogue& catalogue, std::string_view model) {
    const auto found = catalogue.model_index.find(model);
    if (found == catalogue.model_index.end()) return nullptr;
    return found->second;
}

// A model no endpoint lists goes to the first endpoint (contract: fallback route).
std::shared_ptr<const ResolvedRoute> fallback_route(const EndpointCatalogue& catalogue, std::string_view model) {
    if (!catalogue.fallback) return nullptr;
    ResolvedRoute route = *catalogue.fallback;
    auto& models = route.endpoint.models;
    const bool listed = std::ranges::any_of(models, [&](const ModelConfig& m) { return m.id == model; });
    if (!listed) models.push_back(ModelConfig{.id = std::string(model), .name = std::string(model)});
    return std::make_shared<const ResolvedRoute>(std::move(route));
}

}  // namespace morvel::config
