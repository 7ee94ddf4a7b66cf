/*
 * Resolves profiles and tool-call patterns once, up front, and answers model lookups from the
 * result. `build_catalogue` fills the profile table, compiles patterns from it and then builds
 * routes that share those patterns, so these steps must keep their order. `lookup_model` hands out
 * a stored route, while `fallback_route` assembles a new one per call and leaves the catalogue
 * unchanged.
 */
#include "config/catalogue.hpp"

#include <algorithm>

#include "adapters/inline_xml_tools/extract.hpp"

namespace morvel::config {
namespace {

using adapters::inline_xml_tools::ToolCallPattern;

std::shared_ptr<const ToolCallPattern> compile(const NamedProfile& profile) {
    return std::make_shared<const ToolCallPattern>(profile.tool_format_profile);
}

}  // namespace

EndpointCatalogue build_catalogue(ProxyConfigPayload document) {
    EndpointCatalogue catalogue;
    catalogue.profiles.emplace(kBuiltInProfileName, NamedProfile{});
    // The built-in profile is already in the table, so a document profile of the same name
    // replaces it.
    for (auto& [name, profile] : document.profiles) catalogue.profiles.insert_or_assign(name, std::move(profile));
    for (const auto& [name, profile] : catalogue.profiles) catalogue.patterns.emplace(name, compile(profile));
    catalogue.default_pattern = compile(NamedProfile{});

    for (const EndpointConfig& endpoint : document.endpoints) {
        auto found = catalogue.profiles.find(endpoint.adapter_profile.value_or(kBuiltInProfileName));
        if (found == catalogue.profiles.end()) found = catalogue.profiles.find(kBuiltInProfileName);
        const auto route = std::make_shared<const ResolvedRoute>(
            ResolvedRoute{endpoint, found->second, catalogue.patterns.at(found->first)});
        // A model id listed by two endpoints ends up with the later endpoint's route.
        for (const ModelConfig& model : endpoint.models) catalogue.model_index.insert_or_assign(model.id, route);
    }
    // Moved only now, because the loop above still reads the endpoints.
    catalogue.endpoints = std::move(document.endpoints);
    return catalogue;
}

std::shared_ptr<const ResolvedRoute> lookup_model(const EndpointCatalogue& catalogue, std::string_view model) {
    const auto found = catalogue.model_index.find(model);
    if (found == catalogue.model_index.end()) return nullptr;
    return found->second;
}

std::shared_ptr<const ResolvedRoute> fallback_route(const EndpointCatalogue& catalogue, std::string_view model) {
    if (catalogue.endpoints.empty()) return nullptr;
    ResolvedRoute route{catalogue.endpoints.front(), NamedProfile{}, catalogue.default_pattern};
    // No second lookup under the built-in name here: a missing profile gives the default values.
    const auto found = catalogue.profiles.find(route.endpoint.adapter_profile.value_or(kBuiltInProfileName));
    if (found != catalogue.profiles.end()) {
        route.profile = found->second;
        route.tool_call_pattern = catalogue.patterns.at(found->first);
    }
    auto& models = route.endpoint.models;
    const bool listed = std::ranges::any_of(models, [&](const ModelConfig& m) { return m.id == model; });
    // Only the route's own copy of the endpoint gains the model, so its list contains the
    // requested id without touching the catalogue.
    if (!listed) models.push_back(ModelConfig{.id = std::string(model), .name = std::string(model)});
    return std::make_shared<const ResolvedRoute>(std::move(route));
}

}  // namespace morvel::config
