// Requests from web pages and rebound host names are refused before routing, on both protocols;
// real local clients (loopback hosts, no Origin) are unaffected.
#include <gtest/gtest.h>

#include "support/client.hpp"
#include "support/mock_upstream.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

constexpr const char* kJson = "Content-Type: application/json";

class Access : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        upstream = std::make_unique<MockUpstream>();
        const std::string config = R"({"endpoints":[{"id":"a","upstreamUrl":")" +
                                   upstream->url("/v1/chat/completions") +
                                   R"(","adapter":"openai-pass-through","models":[{"id":"m1"}]}]})";
        proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config}, {"AI_MORVEL_ALLOWED_HOSTS", "proxy.internal"}});
    }
    static void TearDownTestSuite() {
        proxy.reset();
        upstream.reset();
    }

    HttpResponse send(HttpRequest request) {
        request.http2 = GetParam();
        return send_request(proxy->port(), request);
    }

    static std::unique_ptr<MockUpstream> upstream;
    static std::unique_ptr<ProxyProcess> proxy;
};

std::unique_ptr<MockUpstream> Access::upstream;
std::unique_ptr<ProxyProcess> Access::proxy;

TEST_P(Access, LoopbackHostsAndOriginsAreAccepted) {
    const std::vector<std::string> accepted[] = {
        {},  // curl's own Host: 127.0.0.1:port
        {"Host: localhost:3847"},
        {"Host: LOCALHOST."},
        {"Host: [::1]:3847"},
        {"Host: proxy.internal"},
        {"Origin: http://localhost:5173"},
        {"Origin: https://127.0.0.1"},
    };
    for (const auto& headers : accepted) {
        const auto response = send({.path = "/health", .headers = headers});
        EXPECT_EQ(response.status, 200) << (headers.empty() ? "default" : headers[0]);
    }
}

TEST_P(Access, ForeignHostsAndOriginsAreRefused) {
    const std::vector<std::string> refused[] = {
        {"Host: evil.example"},
        {"Host: 127.0.0.1.evil.example"},
        {"Origin: https://evil.example"},
        {"Origin: null"},
    };
    for (const auto& headers : refused) {
        const auto response = send({.path = "/v1/models", .headers = headers});
        EXPECT_EQ(response.status, 403) << headers[0];
        EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_NE(response.body.find("Forbidden"), std::string::npos);
    }
    EXPECT_TRUE(proxy->wait_for_stdout_containing("morvel_proxy::http: refused request: Forbidden"));
    for (const auto& line : proxy->stdout_lines()) EXPECT_EQ(line.find("evil.example"), std::string::npos) << line;
}

TEST_P(Access, RefusedReloadLeavesTheCatalogueAndRefusedRelaySendsNothing) {
    const auto reload = send({.method = "POST", .path = "/admin/reload",
                              .headers = {kJson, "Origin: https://evil.example"}, .body = "{}"});
    EXPECT_EQ(reload.status, 403);
    const auto models = send({.path = "/v1/models"});
    EXPECT_EQ(models.body, R"({"object":"list","data":[{"id":"m1","object":"model","owned_by":"a"}]})");

    const auto before = upstream->requests().size();
    const auto relay = send({.method = "POST", .path = "/v1/completions",
                             .headers = {"Content-Type: text/plain", "Host: evil.example"}, .body = "prompt"});
    EXPECT_EQ(relay.status, 403);
    EXPECT_EQ(upstream->requests().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Protocols, Access, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Http2" : "Http1"; });

TEST(AccessHttp10, MissingHostIsAcceptedOnlyForHttp10) {
    auto proxy = ProxyProcess::serving();
    const auto http10 = raw_exchange(proxy->port(), "GET /health HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(http10.starts_with("HTTP/1.0 200") || http10.starts_with("HTTP/1.1 200")) << http10;
    const auto http11 = raw_exchange(proxy->port(), "GET /health HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(http11.starts_with("HTTP/1.1 403")) << http11;
}

}  // namespace
}  // namespace morvel::testing
