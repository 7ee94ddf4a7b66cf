// Requests from web pages and rebound host names are refused before routing, on both protocols;
// real local clients (loopback hosts, no Origin) are unaffected.
#include <gtest/gtest.h>

#include "support/client.hpp"
#include "support/h2_connection.hpp"
#include "mock_upstream.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

constexpr const char* kJson = "Content-Type: application/json";

// Runs each test over HTTP/1.1 and over HTTP/2, chosen by the parameter. One upstream and one
// proxy serve the whole suite, so recorded requests and log lines pile up from test to test.
class Access : public ::testing::TestWithParam<bool> {
protected:
    // The upstream has to exist first, because its address is written into the proxy's
    // configuration.
    static void SetUpTestSuite() {
        upstream = std::make_unique<MockUpstream>();
        const std::string config = R"({"endpoints":[{"id":"a","upstreamUrl":")" +
                                   upstream->url("/v1/chat/completions") +
                                   R"(","adapter":"openai-pass-through","models":[{"id":"m1"}]}]})";
        // The extra allowed name is what makes the "Host: proxy.internal" row below acceptable; it
        // is not a loopback name.
        proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config}, {"AI_MORVEL_ALLOWED_HOSTS", "proxy.internal"}});
    }
    // The reverse of the start order, so the proxy is gone before the upstream it points to.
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
    // The rows vary what must not matter in a name: letter case, a trailing dot, a port, and the
    // brackets of an IPv6 address.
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
    // The second name begins with a loopback address, so comparing prefixes would let it in.
    // Browsers send "Origin: null" for opaque origins such as sandboxed frames, so it cannot count
    // as a missing Origin.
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
    // Waiting for the log line first keeps the next check from passing merely because the refusal
    // has not been printed yet. The log may state the refusal but not the name the client sent.
    EXPECT_TRUE(proxy->wait_for_stdout_containing("morvel_proxy::http: refused request: Forbidden"));
    for (const auto& line : proxy->stdout_lines()) EXPECT_EQ(line.find("evil.example"), std::string::npos) << line;
}

TEST_P(Access, RefusedReloadLeavesTheCatalogueAndRefusedRelaySendsNothing) {
    // An empty object is a document that this route can accept, so the refusal is what keeps the
    // catalogue in place; the model list then shows m1 still there.
    const auto reload = send({.method = "POST", .path = "/admin/reload",
                              .headers = {kJson, "Origin: https://evil.example"}, .body = "{}"});
    EXPECT_EQ(reload.status, 403);
    const auto models = send({.path = "/v1/models"});
    EXPECT_EQ(models.body, R"({"object":"list","data":[{"id":"m1","object":"model","owned_by":"a"}]})");

    // The upstream is shared, so the count is compared with the one taken just before, not with
    // zero.
    const auto before = upstream->requests().size();
    const auto relay = send({.method = "POST", .path = "/v1/completions",
                             .headers = {"Content-Type: text/plain", "Host: evil.example"}, .body = "prompt"});
    EXPECT_EQ(relay.status, 403);
    EXPECT_EQ(upstream->requests().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Protocols, Access, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Http2" : "Http1"; });

// The check reads the host the request really names: two Host fields are answered 400, an
// absolute-form target is checked by its own authority, and on HTTP/2 a host field must name what
// the :authority does.
TEST(AccessTarget, TheHostTheRequestNamesIsChecked) {
    // A proxy of its own, so the log check at the end covers only these requests.
    auto proxy = ProxyProcess::serving();
    // In the absolute-form rows the target and the Host field disagree, and the target decides: a
    // foreign target with a loopback Host gives 403, the reverse gives 200. The row with a query
    // shows that "?" ends the authority as well as "/" does; cutting at the first slash would give
    // "evil.example?x=".
    const struct { const char* name; std::string head; const char* status; } http1[] = {
        {"two Host fields", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n", "HTTP/1.1 400 "},
        {"two loopback Host fields", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nhost: 127.0.0.1\r\n", "HTTP/1.1 400 "},
        {"a foreign absolute-form target", "GET http://evil.example/health HTTP/1.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 403 "},
        {"a foreign one with a query", "GET http://evil.example?x=/health HTTP/1.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 403 "},
        {"a loopback absolute-form target", "GET http://localhost:3847/health HTTP/1.1\r\nHost: evil.example\r\n",
         "HTTP/1.1 200 "},
        {"a loopback one for HTTP/1.0", "GET http://127.0.0.1/health HTTP/1.0\r\n", "HTTP/1.1 200 "},
    };
    for (const auto& c : http1) {
        // The heads stop after their last field line; this adds the blank line that ends them, and
        // asks the server to close after answering.
        const std::string answer = raw_exchange(proxy->port(), c.head + "Connection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with(c.status)) << c.name << "\n" << answer;
    }
    const HttpRequest requests[] = {{.path = "/health", .headers = {"Host: evil.example"}},
                                    {.path = "/health", .headers = {"Host: 127.0.0.1:3847"}},
                                    {.path = "/health", .headers = {"Host: 127.0.0.1:" + std::to_string(proxy->port())}}};
    const auto answers = send_on_one_connection(proxy->port(), {std::begin(requests), std::end(requests)}, 1);
    EXPECT_EQ(answers[0].status, 400) << "a host field that names another host than the :authority";
    EXPECT_EQ(answers[0].body, "Bad Request: the request names more than one host");
    EXPECT_EQ(answers[1].status, 400) << "another port is another authority";
    EXPECT_EQ(answers[2].status, 200) << "the :authority again";
    for (const auto& line : proxy->stdout_lines()) EXPECT_EQ(line.find("evil.example"), std::string::npos) << line;
}

TEST(AccessHttp10, MissingHostIsAcceptedOnlyForHttp10) {
    auto proxy = ProxyProcess::serving();
    // Written as raw bytes because an HTTP client library would add a Host field itself. HTTP/1.1
    // requires that field and HTTP/1.0 does not, hence the different outcomes. Either version is
    // accepted in the first status line.
    const auto http10 = raw_exchange(proxy->port(), "GET /health HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(http10.starts_with("HTTP/1.0 200") || http10.starts_with("HTTP/1.1 200")) << http10;
    const auto http11 = raw_exchange(proxy->port(), "GET /health HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(http11.starts_with("HTTP/1.1 403")) << http11;
}

}  // namespace
}  // namespace morvel::testing
