// The legacy completions relay, end to end: raw bytes to an address derived from the first
// endpoint, with its key and without a Content-Type, and the answer back as opaque bytes.
#include <gtest/gtest.h>

#include <set>

#include "support/chat_requests.hpp"
#include "support/client.hpp"
#include "mock_upstream.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

// Posts raw bodies to the completions path and checks what the mock upstreams recorded and what
// came back. The proxy does not look into the body, so neither a model named there nor the
// endpoint's adapter affects where it goes. An upstream answer keeps its status and bytes but gets
// a fixed content type, and an upstream that cannot be reached gives a 502 with the plain error
// text. Unlike chat completions, this path also works with an empty catalogue, by falling back to
// a loopback address.
constexpr const char* kCompletions = "/v1/completions";

TEST(Completions, RawBytesGoToTheFirstEndpointWithoutContentType) {
    MockUpstream first;
    MockUpstream second;
    // An error status with a JSON type shows two rules at once: the 400 is passed on as it is,
    // while application/json is replaced by application/octet-stream.
    first.answer({.status = 400, .headers = {{"Content-Type", "application/json"}}, .chunks = {R"({"error":"bad"})"}});
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config_json(
        {endpoint_json(first.url("/v1/chat/completions"), "openai-pass-through", "m", R"(,"apiKey":"k1")"),
         endpoint_json(second.url("/v1/chat/completions"), "openai-pass-through", "other")})}});
    // Names a model of the second endpoint, and is not even JSON.
    const std::string body = std::string(R"({"model":"other","prompt":"hi"} )") + '\0' + "\xff";
    // In libcurl's header syntax, "Content-Type:" with nothing after the colon removes the header,
    // while an empty list leaves the form type that curl adds to a POST by itself. Neither these
    // nor the explicit types may change what goes upstream.
    const struct { const char* name; std::vector<std::string> headers; } cases[] = {
        {"text/plain", {"Content-Type: text/plain"}},
        {"json", {"Content-Type: application/json"}},
        {"none", {"Content-Type:"}},
        {"curl's form default", {}},
    };
    for (const auto& c : cases) {
        const auto response =
            send_request(proxy->port(), {.method = "POST", .path = kCompletions, .headers = c.headers, .body = body});
        EXPECT_EQ(response.status, 400) << c.name;
        EXPECT_EQ(response.header("content-type"), "application/octet-stream") << c.name;
        EXPECT_EQ(response.body, R"({"error":"bad"})") << c.name;
        const RecordedRequest sent = first.requests().back();
        EXPECT_EQ(sent.method, "POST") << c.name;
        EXPECT_EQ(sent.target, "/v1/completions") << c.name;
        EXPECT_EQ(sent.body, body) << c.name;
        std::set<std::string> names;
        for (const auto& [name, value] : sent.headers) names.insert(name);
        // The exact set shows that the client's Content-Type is dropped and that none is put in
        // its place.
        EXPECT_EQ(names, (std::set<std::string>{"host", "accept", "authorization", "content-length"})) << c.name;
        EXPECT_EQ(sent.header("authorization"), "Bearer k1") << c.name;
    }
    // One upstream request per case, all at the first endpoint, although the body names the second
    // one's model.
    EXPECT_EQ(first.requests().size(), std::size(cases));
    EXPECT_TRUE(second.requests().empty());
}

TEST(Completions, AddressIsTheFirstEndpointsWithChatCompletionsReplaced) {
    MockUpstream upstream;
    const struct { std::string configured; std::string target; } cases[] = {
        {"/v1/chat/completions", "/v1/completions"},
        {"/api/generate", "/api/generate"},
        {"/a/chat/completions/chat/completions?q=/chat/completions", "/a/completions/completions?q=/completions"},
    };
    for (const auto& c : cases) {
        const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config_json(
            {endpoint_json(upstream.url(c.configured), "inline-xml-tools", "m", R"(,"apiKey":"")")})}});
        const auto response = send_request(proxy->port(), {.method = "POST", .path = kCompletions, .body = "x"});
        EXPECT_EQ(response.status, 200) << c.configured;
        EXPECT_EQ(upstream.requests().back().target, c.target) << c.configured;
        EXPECT_EQ(upstream.requests().back().header("authorization"), std::nullopt) << c.configured;
    }
}

// The text lacks the "upstream HTTP error: " that chat completions put before it, and the address
// it quotes is the derived one, not the configured one.
TEST(Completions, FailuresAreShownBare) {
    const std::string dead = "http://127.0.0.1:" + std::to_string(free_port());
    const auto proxy = ProxyProcess::serving(
        {{"AI_MORVEL_CONFIG", config_json({endpoint_json(dead + "/v1/chat/completions", "openai-pass-through")})}});
    const auto response = send_request(proxy->port(), {.method = "POST", .path = kCompletions, .body = "{}"});
    EXPECT_EQ(response.status, 502);
    EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.body, "error sending request for url (" + dead + "/v1/completions)");
}

TEST(Completions, WithoutEndpointsGoesToTheLoopbackDefaultPort) {
    // The fallback address names no port, so http implies 80. A listener there could accept the
    // request, and the expected connection error would not occur.
    if (accepts_connections(80)) GTEST_SKIP() << "something listens on 127.0.0.1:80";
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", "{}"}});
    const auto response = send_request(proxy->port(), {.method = "POST", .path = kCompletions, .body = "{}"});
    EXPECT_EQ(response.status, 502);
    EXPECT_EQ(response.body, "error sending request for url (http://127.0.0.1/v1/completions)");
}

}  // namespace
}  // namespace morvel::testing
