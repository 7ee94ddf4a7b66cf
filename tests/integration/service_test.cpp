// The service shell end to end: the real binary, its routes over HTTP/1.1 and HTTP/2, its own
// endpoints, and the body rejections of the reload route.
#include <gtest/gtest.h>

#include "support/client.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

// Endpoint a lists m1 and m2, b lists m1 again and c lists no models. The repeated m1 shows
// whether duplicates are merged, and c whether an endpoint without models adds an entry.
constexpr const char* kTwoEndpoints =
    R"({"endpoints":[{"id":"a","upstreamUrl":"http://127.0.0.1:1/","adapter":"openai-pass-through",)"
    R"("models":[{"id":"m1"},{"id":"m2"}]},{"id":"b","upstreamUrl":"http://127.0.0.1:1/",)"
    R"("adapter":"openai-pass-through","models":[{"id":"m1"}]},{"id":"c","upstreamUrl":"http://127.0.0.1:1/",)"
    R"("adapter":"openai-pass-through"}]})";

constexpr const char* kJson = "Content-Type: application/json";

// One proxy per protocol run; tests that reload put the catalogue back.
class Service : public ::testing::TestWithParam<bool> {
protected:
    // GoogleTest calls this once for the whole instantiated suite, so the HTTP/1.1 and HTTP/2
    // variants share one process and one catalogue. A change that a test leaves behind is seen by
    // the tests after it.
    static void SetUpTestSuite() { proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", kTwoEndpoints}}); }
    static void TearDownTestSuite() { proxy.reset(); }

    // Taken by value because the test parameter overwrites the protocol choice. The version check
    // keeps a run from passing over the wrong protocol: send_request reports 2 for HTTP/2 and 11
    // for anything else.
    HttpResponse send(HttpRequest request) {
        request.http2 = GetParam();
        HttpResponse response = send_request(proxy->port(), request);
        EXPECT_EQ(response.version, GetParam() ? 2 : 11);
        return response;
    }

    static std::unique_ptr<ProxyProcess> proxy;
};

std::unique_ptr<ProxyProcess> Service::proxy;

TEST_P(Service, HealthAnswersExactly) {
    const auto response = send({.path = "/health"});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-type"), "application/json");
    EXPECT_EQ(response.body, R"({"status":"ok"})");
}

TEST_P(Service, ModelsListedInDocumentOrderWithRepeats) {
    const auto response = send({.path = "/v1/models?ignored=1"});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-type"), "application/json");
    EXPECT_EQ(response.body,
              R"({"object":"list","data":[{"id":"m1","object":"model","owned_by":"a"},)"
              R"({"id":"m2","object":"model","owned_by":"a"},{"id":"m1","object":"model","owned_by":"b"}]})");
}

TEST_P(Service, RouteTableEdges) {
    // A null allow means that the header must be absent. Unknown paths, including a trailing slash
    // or different case, give 404 without it; known paths with the wrong method give 405 and name
    // the accepted methods.
    const struct { const char* method; const char* path; long status; const char* allow; } cases[] = {
        {"GET", "/health/", 404, nullptr},     {"GET", "/Health", 404, nullptr},
        {"GET", "/nothing", 404, nullptr},     {"POST", "/health", 405, "GET,HEAD"},
        {"PUT", "/v1/models", 405, "GET,HEAD"}, {"GET", "/admin/reload", 405, "POST"},
        {"GET", "/v1/chat/completions", 405, "POST"}, {"DELETE", "/v1/completions", 405, "POST"},
    };
    for (const auto& c : cases) {
        const auto response = send({.method = c.method, .path = c.path});
        EXPECT_EQ(response.status, c.status) << c.method << ' ' << c.path;
        EXPECT_EQ(response.body, "") << c.method << ' ' << c.path;
        EXPECT_EQ(response.header("allow"), c.allow ? std::optional<std::string>(c.allow) : std::nullopt)
            << c.method << ' ' << c.path;
    }
}

TEST_P(Service, HeadAnswersLikeGetWithoutBody) {
    const auto get = send({.path = "/v1/models"});
    const auto head = send({.method = "HEAD", .path = "/v1/models"});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("content-type"), get.header("content-type"));
    // The announced length is that of the body GET sends, although HEAD carries none.
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
}

TEST_P(Service, ReloadRejectsBodiesWithStatusAndText) {
    // 2 + 2,097,151 = 2,097,153 bytes, one more than the size accepted in the next test. Trailing
    // spaces keep the JSON valid, so only the length can cause the rejection.
    const std::string padded_too_long = "{}" + std::string(2'097'151, ' ');
    // Each text is a prefix, since parser details may follow it. "jsonx" shows that the media type
    // is not matched by its beginning. "{} x" is broken syntax and gives 400, while an endpoint
    // without its fields is well-formed JSON of the wrong shape and gives 422.
    const struct { std::vector<std::string> headers; std::string body; long status; std::string text; } cases[] = {
        {{"Content-Type: text/plain"}, "{}", 415, "Expected request with `Content-Type: application/json`"},
        {{}, "{}", 415, "Expected request with `Content-Type: application/json`"},
        {{"Content-Type: application/jsonx"}, "{}", 415, "Expected request with `Content-Type: application/json`"},
        {{kJson}, padded_too_long, 413, "Failed to buffer the request body: length limit exceeded"},
        {{kJson}, "{} x", 400, "Failed to parse the request body as JSON: "},
        {{kJson}, R"({"endpoints":[{}]})", 422, "Failed to deserialize the JSON body into the target type: endpoints[0]: "},
    };
    for (const auto& c : cases) {
        const auto response = send({.method = "POST", .path = "/admin/reload", .headers = c.headers, .body = c.body});
        EXPECT_EQ(response.status, c.status) << c.text << response.error;
        EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8") << c.text;
        EXPECT_TRUE(response.body.starts_with(c.text)) << response.body;
        if (c.status == 400 || c.status == 422) {
            EXPECT_NE(response.body.find(" at line 1 column "), std::string::npos) << response.body;
        }
    }
    // An accepted "{}" would leave the data array empty, so a filled one shows that no rejected
    // body was applied.
    EXPECT_EQ(send({.path = "/v1/models"}).body.find(R"("data":[])"), std::string::npos) << "catalogue unchanged";
}

TEST_P(Service, ReloadReplacesTheCatalogueAndReadsExactlyTheLimit) {
    // 2 + 2,097,150 = 2,097,152 bytes, the largest body that is still read.
    const std::string at_limit = "{}" + std::string(2'097'150, ' ');
    ASSERT_EQ(at_limit.size(), 2'097'152u);
    auto response = send({.method = "POST", .path = "/admin/reload", .headers = {kJson}, .body = at_limit});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-type"), "application/json");
    EXPECT_EQ(response.body, R"({"reloaded":true})");
    // The document names no endpoints, so the old ones are gone: a reload replaces the catalogue
    // and does not merge into it.
    EXPECT_EQ(send({.path = "/v1/models"}).body, R"({"object":"list","data":[]})");

    // Puts the shared catalogue back for the tests that follow, and shows at the same time that a
    // charset parameter on the media type is accepted.
    response = send({.method = "POST", .path = "/admin/reload", .headers = {"Content-Type: application/json; charset=utf-8"},
                     .body = kTwoEndpoints});
    EXPECT_EQ(response.body, R"({"reloaded":true})");
    EXPECT_NE(send({.path = "/v1/models"}).body.find(R"("owned_by":"b")"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Protocols, Service, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Http2" : "Http1"; });

}  // namespace
}  // namespace morvel::testing
