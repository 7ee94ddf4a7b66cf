#include <gtest/gtest.h>

#include "config/catalogue.hpp"
#include "config/parse.hpp"

namespace morvel::config {
namespace {

EndpointCatalogue catalogue_of(std::string_view document) {
    auto parsed = parse_proxy_config(document);
    EXPECT_TRUE(parsed) << parsed.error().text_with_path();
    return build_catalogue(parsed ? std::move(*parsed) : ProxyConfigPayload{});
}

NamedProfile profile_with_prompt(std::string prompt) {
    NamedProfile profile;
    profile.additional_system_prompts.push_back(std::move(prompt));
    return profile;
}

TEST(Catalogue, EmptyDocumentHasOnlyTheBuiltInProfile) {
    const auto catalogue = catalogue_of("{}");
    EXPECT_TRUE(catalogue.endpoints.empty());
    EXPECT_EQ(catalogue.profiles, (std::map<std::string, NamedProfile>{{kBuiltInProfileName, NamedProfile{}}}));
    EXPECT_FALSE(lookup_model(catalogue, "m"));
    EXPECT_FALSE(fallback_route(catalogue, "m"));
}

TEST(Catalogue, TheLaterOccurrenceOfAModelIdWins) {
    const auto catalogue = catalogue_of(R"({"endpoints":[
        {"id":"a","upstreamUrl":"u","adapter":"x","models":[{"id":"m"},{"id":"n"}]},
        {"id":"b","upstreamUrl":"u","adapter":"x","models":[{"id":"m"},{"id":"n","name":"first"},{"id":"n","name":"second"}]}]})");
    EXPECT_EQ(lookup_model(catalogue, "m")->endpoint.id, "b");
    EXPECT_EQ(lookup_model(catalogue, "n")->endpoint.id, "b");
    EXPECT_EQ(lookup_model(catalogue, "n")->endpoint.models.size(), 3u);  // the whole endpoint
    EXPECT_EQ(lookup_model(catalogue, "n"), lookup_model(catalogue, "m"));  // one route per endpoint
}

TEST(Catalogue, LookupIsExactAndFallbackAppendsOneModelToItsCopy) {
    const auto catalogue = catalogue_of(R"({"endpoints":[
        {"id":"a","upstreamUrl":"u","adapter":"x","models":[{"id":"Model"}]},
        {"id":"b","upstreamUrl":"u","adapter":"x","models":[{"id":"other"}]}]})");
    EXPECT_FALSE(lookup_model(catalogue, "model"));
    EXPECT_FALSE(lookup_model(catalogue, " Model"));

    const auto route = fallback_route(catalogue, "model");
    ASSERT_TRUE(route);
    EXPECT_EQ(route->endpoint.id, "a");
    const std::vector<ModelConfig> models{ModelConfig{"Model", {}, true, false, {}, {}},
                                          ModelConfig{"model", "model", true, false, {}, {}}};
    EXPECT_EQ(route->endpoint.models, models);
    EXPECT_EQ(catalogue.endpoints.front().models.size(), 1u);
    EXPECT_EQ(fallback_route(catalogue, "model")->endpoint.models.size(), 2u);  // again, not remembered
    EXPECT_EQ(fallback_route(catalogue, "Model")->endpoint.models.size(), 1u);  // already listed
}

TEST(Catalogue, ProfileResolution) {
    const auto catalogue = catalogue_of(R"({
      "profiles":{"zoradu-dav-uzozezuzodi":{"additionalSystemPrompts":["doc built-in"]},
                  "named":{"additionalSystemPrompts":["named"]}},
      "endpoints":[
        {"id":"missing","upstreamUrl":"u","adapter":"x","adapterProfile":"nope","models":[{"id":"m1"}]},
        {"id":"none","upstreamUrl":"u","adapter":"x","models":[{"id":"m2"}]},
        {"id":"named","upstreamUrl":"u","adapter":"x","adapterProfile":"named","models":[{"id":"m3"}]}]})");
    EXPECT_EQ(lookup_model(catalogue, "m1")->profile, profile_with_prompt("doc built-in"));
    EXPECT_EQ(lookup_model(catalogue, "m2")->profile, profile_with_prompt("doc built-in"));
    EXPECT_EQ(lookup_model(catalogue, "m3")->profile, profile_with_prompt("named"));
    // The fallback looks the missing name up once and takes the default values.
    EXPECT_EQ(fallback_route(catalogue, "unlisted")->profile, NamedProfile{});
}

TEST(Catalogue, StreamedToolCallsAreDecidedOncePerProfile) {
    using adapters::inline_xml_tools::StreamedToolCalls;
    const auto catalogue = catalogue_of(R"({
      "profiles":{"across":{"toolFormatProfile":{"streamedToolCalls":"across-events"}},
                  "cased":{"toolFormatProfile":{"streamedToolCalls":"Across-Events"}},
                  "per":{"toolFormatProfile":{"streamedToolCalls":"per-event"}}},
      "endpoints":[
        {"id":"a","upstreamUrl":"u","adapter":"x","adapterProfile":"across","models":[{"id":"m1"}]},
        {"id":"b","upstreamUrl":"u","adapter":"x","adapterProfile":"cased","models":[{"id":"m2"}]},
        {"id":"c","upstreamUrl":"u","adapter":"x","adapterProfile":"per","models":[{"id":"m3"}]},
        {"id":"d","upstreamUrl":"u","adapter":"x","models":[{"id":"m4"}]}]})");
    EXPECT_EQ(lookup_model(catalogue, "m1")->streamed_tool_calls, StreamedToolCalls::AcrossEvents);
    EXPECT_EQ(fallback_route(catalogue, "other")->streamed_tool_calls, StreamedToolCalls::AcrossEvents);
    for (const char* model : {"m2", "m3", "m4"}) {
        EXPECT_EQ(lookup_model(catalogue, model)->streamed_tool_calls, StreamedToolCalls::PerEvent) << model;
    }
    EXPECT_EQ(lookup_model(catalogue, "m1")->tool_call_pattern, catalogue.inline_tools.at("across").tool_call_pattern);
}

TEST(Catalogue, AdapterAndToolsPolicyAreReadExactlyOncePerEndpoint) {
    using adapters::AdapterKind;
    using adapters::ToolsPolicy;
    const auto catalogue = catalogue_of(R"({"endpoints":[
        {"id":"a","upstreamUrl":"u","adapter":"openai-pass-through","toolsPolicy":"strip","models":[{"id":"m1"}]},
        {"id":"b","upstreamUrl":"u","adapter":"inline-xml-tools","toolsPolicy":"Strip","models":[{"id":"m2"}]},
        {"id":"c","upstreamUrl":"u","adapter":"json-tools-in-text","toolsPolicy":"strip ","models":[{"id":"m3"}]},
        {"id":"d","upstreamUrl":"u","adapter":"OpenAI-Pass-Through","models":[{"id":"m4"}]},
        {"id":"e","upstreamUrl":"u","adapter":"","toolsPolicy":"forward","models":[{"id":"m5"}]}]})");
    const struct {
        const char* model;
        AdapterKind kind;
        ToolsPolicy policy;
    } cases[] = {
        {"m1", AdapterKind::PassThrough, ToolsPolicy::Strip},   {"m2", AdapterKind::InlineXmlTools, ToolsPolicy::Forward},
        {"m3", AdapterKind::InlineXmlTools, ToolsPolicy::Forward}, {"m4", AdapterKind::Unknown, ToolsPolicy::Forward},
        {"m5", AdapterKind::Unknown, ToolsPolicy::Forward},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookup_model(catalogue, c.model)->adapter_kind, c.kind) << c.model;
        EXPECT_EQ(lookup_model(catalogue, c.model)->tools_policy, c.policy) << c.model;
    }
    EXPECT_EQ(fallback_route(catalogue, "other")->adapter_kind, AdapterKind::PassThrough);
    EXPECT_EQ(fallback_route(catalogue, "other")->tools_policy, ToolsPolicy::Strip);
    // The failure names the configured text as it is.
    EXPECT_EQ(adapters::unknown_adapter(lookup_model(catalogue, "m4")->endpoint.adapter).display(),
              "unknown adapter: OpenAI-Pass-Through");
}

TEST(Catalogue, FallbackOfAnEndpointWithoutProfileUsesTheBuiltInName) {
    const auto catalogue = catalogue_of(R"({
      "profiles":{"zoradu-dav-uzozezuzodi":{"additionalSystemPrompts":["doc built-in"]}},
      "endpoints":[{"id":"a","upstreamUrl":"u","adapter":"x"}]})");
    EXPECT_EQ(fallback_route(catalogue, "m")->profile, profile_with_prompt("doc built-in"));
}

}  // namespace
}  // namespace morvel::config
