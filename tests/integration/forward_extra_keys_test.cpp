// Endpoints with forwardExtraKeys: the client's other top-level request members reach the
// upstream in both adapters, each written back compact with sorted keys in its sorted place; with
// "strip" `parallel_tool_calls` goes with the tools. Without the setting they are dropped.
#include <gtest/gtest.h>

#include "support/chat_requests.hpp"
#include "support/client.hpp"
#include "mock_upstream.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

// Compares the whole body the upstream recorded with an expected string, so the order, spacing and
// escaping of members count as much as their presence. The first test starts a proxy for each
// configuration and sends the same request through it with and without HTTP/2. Its expected bodies
// are joined from fragments in sorted key order, each ending in a comma, so one can be left out
// and the rest is still valid JSON. The second test covers a repeated key.
constexpr const char* kChat = "/v1/chat/completions";
constexpr const char* kForward = R"(,"forwardExtraKeys":true)";

// What a client asking for JSON output, a token limit and usage in the stream sends, with a vendor
// key of a local server.
constexpr const char* kRequest =
    R"({"model":"m","temperature":0.2,"max_tokens":64,"stop":["\n\n","END"],"stream":true,)"
    R"("messages":[{"role":"user","content":"Grüße","cache":1}],"parallel_tool_calls":false,)"
    R"("response_format":{"type":"json_schema","json_schema":{"name":"städte","strict":true,)"
    R"("schema":{"type":"object","required":["name"],"properties":{"name":{"type":"string","description":"Straße ☂"}}}}},)"
    R"("stream_options":{"include_usage":true},"chat_template_kwargs":{"enable_thinking":false},"min_p":0.05})";

// The members as written back, in sorted order around "messages".
constexpr const char* kBefore =
    R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":64,)";
// Sorts between "messages" and "model": the second letters run e, i, o.
constexpr const char* kAfterModel = R"("min_p":0.05,)";
constexpr const char* kBetween =
    R"("response_format":{"json_schema":{"name":"städte","schema":{"properties":{"name":{"description":"Straße ☂",)"
    R"("type":"string"}},"required":["name"],"type":"object"},"strict":true},"type":"json_schema"},)"
    R"("stop":["\n\n","END"],)";

TEST(ForwardExtraKeys, TheUpstreamGetsTheClientMembersInBothAdapters) {
    const std::string parallel = R"("parallel_tool_calls":false,)";
    // The message's own "cache" member is missing from both forms, as only top-level extras are
    // forwarded. Pass-through writes absent message members as null, while inline leaves them out.
    const std::string pass_message = R"("messages":[{"content":"Grüße","name":null,"role":"user","tool_call_id":null,"tool_calls":null}],)";
    const std::string inline_message = R"("messages":[{"content":"Grüße","role":"user"}],)";
    // With "strip" only `parallel` is left out; "tool_choice" and "tools" are still written as
    // null. "stream" stays even without the setting, unlike "stream_options" and "temperature".
    const struct { const char* name; std::string endpoint; std::string sent; } cases[] = {
        {"pass-through", endpoint_json("URL", "openai-pass-through", "m", kForward),
         kBefore + pass_message + kAfterModel + R"("model":"m",)" + parallel + kBetween +
             R"("stream":true,"stream_options":{"include_usage":true},"temperature":0.2,"tool_choice":null,"tools":null})"},
        {"pass-through with strip", endpoint_json("URL", "openai-pass-through", "m", std::string(kForward) + R"(,"toolsPolicy":"strip")"),
         kBefore + pass_message + kAfterModel + R"("model":"m",)" + kBetween +
             R"("stream":true,"stream_options":{"include_usage":true},"temperature":0.2,"tool_choice":null,"tools":null})"},
        {"inline", endpoint_json("URL", "inline-xml-tools", "m", kForward),
         kBefore + inline_message + kAfterModel + R"("model":"m",)" + parallel + kBetween +
             R"("stream":true,"stream_options":{"include_usage":true},"temperature":0.2})"},
        {"pass-through without the setting", endpoint_json("URL", "openai-pass-through", "m"),
         "{" + pass_message + R"("model":"m","stream":true,"tool_choice":null,"tools":null})"},
        {"inline without the setting", endpoint_json("URL", "inline-xml-tools", "m"),
         "{" + inline_message + R"("model":"m","stream":true})"},
    };
    MockUpstream upstream;
    // Set once, this answer serves all ten requests: five cases, two protocols.
    upstream.answer({.headers = {{"Content-Type", "text/event-stream"}}, .chunks = {"data: [DONE]\n\n"}});
    for (const auto& c : cases) {
        std::string endpoint = c.endpoint;
        // The cases are built before the mock's address is known, so the three characters of "URL"
        // are replaced here, in a copy because `c` is const.
        endpoint.replace(endpoint.find("URL"), 3, upstream.url(kChat));
        const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config_json({endpoint})}});
        for (const bool http2 : {false, true}) {
            const auto before = upstream.requests().size();
            EXPECT_EQ(send_request(proxy->port(), json_post(kChat, kRequest, http2)).status, 200) << c.name;
            // Stops the test here, since back() would otherwise return an earlier request's body.
            ASSERT_EQ(upstream.requests().size(), before + 1) << c.name;
            EXPECT_EQ(upstream.requests().back().body, c.sent) << c.name << (http2 ? " over HTTP/2" : "");
        }
    }
}

TEST(ForwardExtraKeys, AMemberGivenTwiceKeepsTheLaterValue) {
    MockUpstream upstream;
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG",
        config_json({endpoint_json(upstream.url(kChat), "openai-pass-through", "m", kForward)})}});
    ASSERT_EQ(send_request(proxy->port(), json_post(kChat, R"({"seed":1,"model":"m","seed":{"b":2,"a":1}})")).status, 200);
    // The object replaces the 1 entirely and has its own keys sorted. "messages" and "stream",
    // which the client did not send, appear as [] and null.
    EXPECT_EQ(upstream.requests().back().body,
              R"({"messages":[],"model":"m","seed":{"a":1,"b":2},"stream":null,"tool_choice":null,"tools":null})");
}

}  // namespace
}  // namespace morvel::testing
