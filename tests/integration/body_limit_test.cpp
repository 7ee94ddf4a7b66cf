// AI_MORVEL_MAX_BODY_BYTES: the body limit of the chat, completions and reload routes, over
// HTTP/1.1 and HTTP/2; the rejection text stays the usual one, and an invalid value keeps 2 MiB.
#include <gtest/gtest.h>

#include "support/chat_requests.hpp"
#include "support/client.hpp"
#include "mock_upstream.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

constexpr const char* kChat = "/v1/chat/completions";
constexpr const char* kTooLarge = "Failed to buffer the request body: length limit exceeded";

// A chat request of exactly `size` bytes: one user message padded to fit.
std::string chat_body(std::size_t size) {
    // The fixed parts take 55 bytes, so a size of 300 gets 245 of padding. A size below 55 would
    // wrap the unsigned subtraction.
    const std::string head = R"({"model":"m","messages":[{"role":"user","content":")";
    const std::string tail = R"("}]})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(BodyLimit, ALargerLimitLetsA5MiBRequestThroughWhole) {
    MockUpstream upstream;
    // 8388608 bytes is 8 MiB. The 5 MiB body is above the 2 MiB default, so it passes only if the
    // setting is in use.
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_MAX_BODY_BYTES", "8388608"},
        {"AI_MORVEL_CONFIG", config_json({endpoint_json(upstream.url(kChat), "openai-pass-through")})}});
    const std::string body = chat_body(5 << 20);
    // Cuts the padding back out of the body: the fixed parts contain no "x", so it runs from the
    // first "xx" to the last "x".
    const std::string content(body.begin() + body.find("xx"), body.begin() + body.rfind('x') + 1);
    for (const bool http2 : {false, true}) {
        const auto response = send_request(proxy->port(), json_post(kChat, body, http2));
        EXPECT_EQ(response.status, 200) << response.body;
        // The quotes on both sides make this fail if the content arrives shortened or lengthened.
        EXPECT_NE(upstream.requests().back().body.find(R"("content":")" + content + "\""), std::string::npos);
        const auto over = send_request(proxy->port(), json_post(kChat, chat_body(8388609), http2));
        EXPECT_EQ(over.status, 413);
        EXPECT_EQ(over.body, kTooLarge);
    }
    // One request per protocol; the oversized ones never reached the upstream.
    EXPECT_EQ(upstream.requests().size(), 2u);
}

TEST(BodyLimit, OneByteOverTheLimitIsRefusedOnEveryRouteThatReadsABody) {
    // The sign and leading zeros are accepted, and the limit is 300.
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_MAX_BODY_BYTES", "+0300"}});
    const std::string at_limit = chat_body(300);
    // Two braces and 298 spaces make 300 bytes. One more trailing space is still valid JSON, so
    // only the length can cause the 413.
    const std::string reload_at_limit = "{" + std::string(298, ' ') + "}";
    const struct { const char* path; std::string body; long status; } cases[] = {
        {kChat, at_limit, 502},  // read and routed: no endpoint serves "m"
        {kChat, at_limit + " ", 413},
        {"/admin/reload", reload_at_limit, 200},
        {"/admin/reload", reload_at_limit + " ", 413},
        {"/v1/completions", std::string(301, 'x'), 413},
    };
    for (const bool http2 : {false, true}) {
        for (const auto& c : cases) {
            const auto response = send_request(proxy->port(), json_post(c.path, c.body, http2));
            EXPECT_EQ(response.status, c.status) << c.path << " " << c.body.size() << (http2 ? " over HTTP/2" : "");
            if (c.status == 413) {
                EXPECT_EQ(response.body, kTooLarge) << c.path;
            }
        }
    }
}

TEST(BodyLimit, AnInvalidValueKeepsTwoMiB) {
    // 2147483649 is one more than 2 to the power of 31. For each value the limit is tested from
    // both sides: 2097152 bytes are read and fail only at routing with 502, and one byte more
    // gives 413.
    for (const char* value : {"0", "2147483649", "8M", "-1", ""}) {
        const auto proxy = ProxyProcess::serving({{"AI_MORVEL_MAX_BODY_BYTES", value}});
        EXPECT_EQ(send_request(proxy->port(), json_post(kChat, chat_body(2097152))).status, 502) << value;
        EXPECT_EQ(send_request(proxy->port(), json_post(kChat, chat_body(2097153))).status, 413) << value;
    }
}

}  // namespace
}  // namespace morvel::testing
