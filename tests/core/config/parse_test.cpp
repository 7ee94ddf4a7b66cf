#include <gtest/gtest.h>

#include <string>

#include "config/parse.hpp"

namespace morvel::config {
namespace {

ModelConfig model(std::string id) {
    ModelConfig m;
    m.id = std::move(id);
    return m;
}

EndpointConfig endpoint(std::string id, std::string url, std::string adapter, std::vector<ModelConfig> models = {}) {
    EndpointConfig e;
    e.id = std::move(id);
    e.upstream_url = std::move(url);
    e.adapter = std::move(adapter);
    e.models = std::move(models);
    return e;
}

ProxyConfigPayload parsed(std::string_view text) {
    auto result = parse_proxy_config(text);
    EXPECT_TRUE(result) << text << ": " << result.error().text_with_path();
    return result ? *result : ProxyConfigPayload{};
}

TEST(ParseProxyConfig, EmptyDocumentsAndDefaults) {
    EXPECT_EQ(parsed("{}"), ProxyConfigPayload{});
    EXPECT_EQ(parsed(" [] "), ProxyConfigPayload{});

    const auto document = parsed(R"({"profiles":{"p":{}},"endpoints":[{"id":"e","upstreamUrl":"u","adapter":"a"}]})");
    EXPECT_EQ(document.profiles.at("p"), NamedProfile{});
    ASSERT_EQ(document.endpoints.size(), 1u);
    const EndpointConfig& endpoint = document.endpoints[0];
    EXPECT_EQ(endpoint.tools_policy, "forward");
    EXPECT_FALSE(endpoint.display_name || endpoint.adapter_profile || endpoint.api_key);
    EXPECT_TRUE(endpoint.models.empty());
}

TEST(ParseProxyConfig, ReadsEveryMember) {
    const auto document = parsed(R"({
      "profiles": {"xml": {
        "toolFormatProfile": {"toolCallOpen": "[[call", "toolCallClose": "]]", "toolResultOpen": "<r>",
          "toolResultClose": "</r>", "argumentFormat": "", "allowNativeTools": true, "nameAttribute": "n",
          "idAttribute": "i", "streamedToolCalls": "across-events"},
        "capabilityDefaults": {"toolCalling": false, "vision": true, "maxInputTokens": 0, "maxOutputTokens": 4294967295},
        "additionalSystemPrompts": ["Answer briefly.", ""]}},
      "endpoints": [{"id": "remote", "displayName": "Remote", "upstreamUrl": "https://x/v1", "adapter": "inline-xml-tools",
        "toolsPolicy": "strip", "adapterProfile": "xml", "apiKey": "k",
        "models": [{"id": "m", "name": "M", "toolCalling": false, "vision": true, "maxInputTokens": 7, "maxOutputTokens": 8}],
        "relayStreams": true, "forwardExtraKeys": true}]
    })");
    const NamedProfile& profile = document.profiles.at("xml");
    EXPECT_EQ(profile.tool_format_profile, (ToolFormatProfile{"[[call", "]]", "<r>", "</r>", "", true, "n", "i", "across-events"}));
    EXPECT_EQ(profile.capability_defaults, (CapabilityDefaults{false, true, 0, 4294967295u}));
    EXPECT_EQ(profile.additional_system_prompts, (std::vector<std::string>{"Answer briefly.", ""}));
    const EndpointConfig expected{"remote", "Remote", "https://x/v1", "inline-xml-tools", "strip", "xml", "k",
                                  {ModelConfig{"m", "M", false, true, 7u, 8u}}, true, true};
    EXPECT_EQ(document.endpoints.at(0), expected);
}

TEST(ParseProxyConfig, PartialRecordsKeepTheirOtherDefaults) {
    const auto document = parsed(R"({"profiles":{"p":{
        "toolFormatProfile":{"toolCallOpen":"<a>","ToolCallClose":"ignored"},
        "capabilityDefaults":{"vision":true}}}})");
    ToolFormatProfile tags;
    tags.tool_call_open = "<a>";
    EXPECT_EQ(document.profiles.at("p").tool_format_profile, tags);  // the differently cased key is skipped
    EXPECT_EQ(document.profiles.at("p").capability_defaults, (CapabilityDefaults{true, true, 128000, 8192}));
}

TEST(ParseProxyConfig, NullMeansAbsentOnlyWhereAllowed) {
    const auto document = parsed(R"({"endpoints":[{"id":"e","displayName":null,"upstreamUrl":"u","adapter":"a",
        "adapterProfile":null,"apiKey":null,"models":[{"id":"m","name":null,"maxInputTokens":null,"maxOutputTokens":null}]}]})");
    EXPECT_EQ(document.endpoints.at(0), endpoint("e", "u", "a", {model("m")}));
}

TEST(ParseProxyConfig, UnknownKeysAreSkippedWithTheirValues) {
    const auto document = parsed(R"({"x":{"deep":[1,{"y":null},"\u0041"]},"endpoints":[{"id":"e","note":[],
        "upstreamUrl":"u","adapter":"a"}],"z":-1.5e3})");
    EXPECT_EQ(document.endpoints.size(), 1u);
}

TEST(ParseProxyConfig, ARepeatedProfileNameKeepsTheLaterProfile) {
    const auto document = parsed(R"({"profiles":{"a":{"additionalSystemPrompts":["first"]},"a":{}}})");
    EXPECT_EQ(document.profiles.at("a"), NamedProfile{});
}

TEST(ParseProxyConfig, ArrayFormTakesValuesInDeclaredOrder) {
    const auto streamed = parsed(R"({"profiles":{"p":[["a","b","c","d","e",true,"n","i","across-events"]]}})");
    EXPECT_EQ(streamed.profiles.at("p").tool_format_profile,
              (ToolFormatProfile{"a", "b", "c", "d", "e", true, "n", "i", "across-events"}));
    const auto document = parsed(R"([{"p":[["<x>"],[false],["s"]]},[["e",null,"u","a"],["f","F","u2","a2","strip","p","k",[["m",null,false]]]]])");
    EXPECT_EQ(document.profiles.at("p").tool_format_profile.tool_call_open, "<x>");
    EXPECT_FALSE(document.profiles.at("p").capability_defaults.tool_calling);
    EXPECT_EQ(document.profiles.at("p").additional_system_prompts, std::vector<std::string>{"s"});
    EXPECT_EQ(document.endpoints.at(0), endpoint("e", "u", "a"));
    EXPECT_EQ(document.endpoints.at(1), (EndpointConfig{"f", "F", "u2", "a2", "strip", "p", "k",
                                                        {ModelConfig{"m", {}, false, false, {}, {}}}}));
}

TEST(ParseProxyConfig, RecordErrorsNameTheExpectedThingAndThePath) {
    const struct { std::string_view text, error; } cases[] = {
        {R"({"profiles":1})", "profiles: invalid type: integer `1`, expected a map at line 1 column 13"},
        {R"({"endpoints":{}})", "endpoints: invalid type: map, expected a sequence at line 1 column 13"},
        {R"({"endpoints":null})", "endpoints: invalid type: null, expected a sequence at line 1 column 17"},
        {R"("x")", "invalid type: string \"x\", expected struct ProxyConfigPayload at line 1 column 3"},
        {R"({"profiles":{"p":5}})", "profiles.p: invalid type: integer `5`, expected struct NamedProfile at line 1 column 18"},
        {R"({"profiles":{"myname":{"toolFormatProfile":true}}})",
         "profiles.myname.toolFormatProfile: invalid type: boolean `true`, expected struct ToolFormatProfile at line 1 column 47"},
        {R"({"profiles":{"":{"capabilityDefaults":"x"}}})",
         "profiles..capabilityDefaults: invalid type: string \"x\", expected struct CapabilityDefaults at line 1 column 41"},
        {R"({"profiles":{"p":{"toolFormatProfile":{"toolCallOpen":[1]}}}})",
         "profiles.p.toolFormatProfile.toolCallOpen: invalid type: sequence, expected a string at line 1 column 54"},
        {R"({"profiles":{"p":{"toolFormatProfile":{"streamedToolCalls":null}}}})",
         "profiles.p.toolFormatProfile.streamedToolCalls: invalid type: null, expected a string at line 1 column 63"},
        {R"({"profiles":{"p":{"toolFormatProfile":{"streamedToolCalls":true}}}})",
         "profiles.p.toolFormatProfile.streamedToolCalls: invalid type: boolean `true`, expected a string at line 1 column 63"},
        {R"({"profiles":{"p":{"toolFormatProfile":{"allowNativeTools":"yes"}}}})",
         "profiles.p.toolFormatProfile.allowNativeTools: invalid type: string \"yes\", expected a boolean at line 1 column 63"},
        {R"({"profiles":{"p":{"additionalSystemPrompts":["a",3]}}})",
         "profiles.p.additionalSystemPrompts[1]: invalid type: integer `3`, expected a string at line 1 column 50"},
        {R"({"endpoints":[{}]})", "endpoints[0]: missing field `id` at line 1 column 16"},
        {R"({"endpoints":[{"id":"e","upstreamUrl":"u"}]})",
         "endpoints[0]: missing field `adapter` at line 1 column 42"},
        {R"({"endpoints":[{"id":"e","upstreamUrl":"u","adapter":"a","toolsPolicy":null}]})",
         "endpoints[0].toolsPolicy: invalid type: null, expected a string at line 1 column 74"},
        {R"({"endpoints":[{"id":"e","upstreamUrl":"u","adapter":"a","relayStreams":null}]})",
         "endpoints[0].relayStreams: invalid type: null, expected a boolean at line 1 column 75"},
        {R"({"endpoints":[{"id":"e","upstreamUrl":"u","adapter":"a","forwardExtraKeys":"true"}]})",
         "endpoints[0].forwardExtraKeys: invalid type: string \"true\", expected a boolean at line 1 column 81"},
        {R"({"endpoints":[{"id":"e","upstreamUrl":"u","adapter":"a","models":[{"id":"m"},{"name":"n"}]}]})",
         "endpoints[0].models[1]: missing field `id` at line 1 column 89"},
        {R"({"endpoints":[{"id":"e","upstreamUrl":"u","adapter":"a","models":[{"id":5}]}]})",
         "endpoints[0].models[0].id: invalid type: integer `5`, expected a string at line 1 column 73"},
        {R"({"endpoints":[{"id":"e","upstreamUrl":"u","adapter":"a","models":[{"id":"m","vision":1.5}]}]})",
         "endpoints[0].models[0].vision: invalid type: floating point `1.5`, expected a boolean at line 1 column 88"},
    };
    for (const auto& c : cases) {
        const auto result = parse_proxy_config(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().text_with_path(), c.error) << c.text;
        EXPECT_TRUE(result.error().is_data()) << c.text;
    }
}

TEST(ParseProxyConfig, U32AcceptsExactlyTheIntegersItHolds) {
    const struct { std::string_view value, error; } cases[] = {
        {"-1", "invalid value: integer `-1`, expected u32"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"1.5", "invalid type: floating point `1.5`, expected u32"},
        {"1.0", "invalid type: floating point `1.0`, expected u32"},
        {"1e3", "invalid type: floating point `1000.0`, expected u32"},
        {"1E+20", "invalid type: floating point `1e20`, expected u32"},
        {"-0", "invalid type: floating point `-0.0`, expected u32"},
        {"0.00015", "invalid type: floating point `0.00015`, expected u32"},
        {"\"5\"", "invalid type: string \"5\", expected u32"},
        {"null", "invalid type: null, expected u32"},
    };
    for (const auto& c : cases) {
        const std::string text = R"({"profiles":{"p":{"capabilityDefaults":{"maxInputTokens":)" + std::string(c.value) + "}}}}";
        const auto result = parse_proxy_config(text);
        ASSERT_FALSE(result) << c.value;
        const std::string column = std::to_string(57 + c.value.size());  // right after the value
        EXPECT_EQ(result.error().text_with_path(),
                  "profiles.p.capabilityDefaults.maxInputTokens: " + std::string(c.error) + " at line 1 column " + column);
    }
    EXPECT_EQ(parsed(R"({"profiles":{"p":{"capabilityDefaults":{"maxOutputTokens":4294967295}}}})")
                  .profiles.at("p").capability_defaults.max_output_tokens,
              4294967295u);
    EXPECT_EQ(parsed(R"({"endpoints":[{"id":"e","upstreamUrl":"u","adapter":"a","models":[{"id":"m","maxOutputTokens":0}]}]})")
                  .endpoints.at(0).models.at(0).max_output_tokens,
              0u);
}

TEST(ParseProxyConfig, DuplicateKeysFailRightAfterTheRepeatedKey) {
    const struct { std::string_view text, error; } cases[] = {
        {R"({"profiles":{"p":{"toolFormatProfile":{"toolCallOpen":"a","toolCallOpen":"b"}}}})",
         "profiles.p.toolFormatProfile: duplicate field `toolCallOpen` at line 1 column 72"},
        {R"({"profiles":{"p":{"toolFormatProfile":{"toolCallOpen":"a","toolCallOpen"  :"b"}}}})",
         "profiles.p.toolFormatProfile: duplicate field `toolCallOpen` at line 1 column 74"},
        {R"({"endpoints":[],"endpoints":[]})", "duplicate field `endpoints` at line 1 column 27"},
    };
    for (const auto& c : cases) {
        const auto result = parse_proxy_config(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().text_with_path(), c.error);
    }
}

TEST(ParseProxyConfig, ArrayFormLengths) {
    const struct { std::string_view text, error; } cases[] = {
        {R"({"endpoints":[["e"]]})",
         "endpoints[0]: invalid length 1, expected struct EndpointConfig with 8 elements at line 1 column 19"},
        {R"({"endpoints":[["e",null,"u"]]})",
         "endpoints[0]: invalid length 3, expected struct EndpointConfig with 8 elements at line 1 column 28"},
        {R"({"endpoints":[["e",null,"u","a","forward",null,null,[[]]]]})",
         "endpoints[0][7][0]: invalid length 0, expected struct ModelConfig with 6 elements at line 1 column 55"},
        {R"([{},[],3])", "trailing characters at line 1 column 8"},
        {R"({"endpoints":[["e",null,"u","a","forward",null,null,[],5]]})",
         "endpoints[0]: trailing characters at line 1 column 56"},
        {R"({"endpoints":[["e",null,"u","a","forward",null,null,[],true]]})",  // the switches are read by key only
         "endpoints[0]: trailing characters at line 1 column 56"},
        {R"({"profiles":{"p":[{},{},[],"x"]}})", "profiles.p: trailing characters at line 1 column 28"},
        {R"({"profiles":{"p":[["a","b","c","d","e",true,"n","i","across-events",1]]}})",
         "profiles.p[0]: trailing characters at line 1 column 69"},
    };
    for (const auto& c : cases) {
        const auto result = parse_proxy_config(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().text_with_path(), c.error);
    }
}

TEST(ParseProxyConfig, SyntaxErrorsInsideMembersKeepTheirPath) {
    const struct { std::string_view text, error; } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{}x", "trailing characters at line 1 column 3"},
        {R"({"endpoints":[{"id":"e" "upstreamUrl":"u"}]})", "endpoints[0]: expected `,` or `}` at line 1 column 25"},
        {R"({"endpoints":[{"id":"e","upstreamUrl":"u","adapter":"a","skipped":[1,2}]})",
         "endpoints[0].skipped: expected `,` or `]` at line 1 column 71"},
        {R"({"endpoints":[],"skipped":[1,]})", "skipped: expected value at line 1 column 30"},
        {R"({"endpoints":[{"id":"e\x"}]})", "endpoints[0].id: invalid escape at line 1 column 24"},
    };
    for (const auto& c : cases) {
        const auto result = parse_proxy_config(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().text_with_path(), c.error);
        EXPECT_FALSE(result.error().is_data());
    }
}

}  // namespace
}  // namespace morvel::config
