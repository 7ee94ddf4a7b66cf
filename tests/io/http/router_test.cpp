/*
 * Tests which route a request head selects and which refusal it gets, without running a handler.
 * The fixture registers two routes that take bytes and one that wants JSON, and each test passes
 * heads to select(), which yields either a route or an error response. The last test checks the
 * content type rule by itself.
 */
#include <gtest/gtest.h>

#include "http/content_type.hpp"
#include "http/router.hpp"

namespace morvel::http {
namespace {

// The coroutine reads `name` from the lambda object, so a handler that is run must outlive the
// awaitable it returned.
Handler named(std::string name) {
    return [name](Request) -> asio::awaitable<Response> { co_return Response::text(200, name); };
}

// `path` is copied first and moved second; the other order would leave the request's path
// unspecified. Without a content type no field is added at all, which differs from an empty one.
Request head(std::string method, std::string path, std::optional<std::string> content_type = {}) {
    Request request;
    request.method = std::move(method);
    request.path = path;
    request.target = std::move(path);
    if (content_type) request.headers.add("Content-Type", *content_type);
    return request;
}

class RouterTest : public ::testing::Test {
protected:
    RouterTest() {
        router.add("GET", "/health", BodyRule::Bytes, named("health"));
        router.add("POST", "/v1/completions", BodyRule::Bytes, named("completions"));
        router.add("POST", "/admin/reload", BodyRule::Json, named("reload"));
    }
    Router router;
};

TEST_F(RouterTest, RefusesUnknownPathsAndMethods) {
    // Paths match exactly, so a trailing slash or a capital letter gives 404. A known path with
    // the wrong method gives 405, and its Allow field names HEAD beside GET because a GET route
    // answers both.
    const struct { const char* method; const char* path; unsigned status; const char* allow; } cases[] = {
        {"GET", "/health/", 404, nullptr}, {"GET", "/Health", 404, nullptr}, {"GET", "/", 404, nullptr},
        {"POST", "/health", 405, "GET,HEAD"}, {"DELETE", "/health", 405, "GET,HEAD"},
        {"GET", "/admin/reload", 405, "POST"}, {"HEAD", "/v1/completions", 405, "POST"},
    };
    for (const auto& c : cases) {
        const auto selected = router.select(head(c.method, c.path));
        // The lines below read the error, which exists only if the selection failed, so the test
        // has to stop here otherwise.
        ASSERT_FALSE(selected) << c.method << ' ' << c.path;
        EXPECT_EQ(selected.error().status, c.status) << c.method << ' ' << c.path;
        EXPECT_TRUE(selected.error().body.empty());
        const auto allow = selected.error().headers.find("allow");
        EXPECT_EQ(allow.has_value(), c.allow != nullptr);
        if (c.allow) {
            EXPECT_EQ(*allow, c.allow);
        }
    }
}

TEST_F(RouterTest, HeadGoesToTheGetRoute) {
    const auto selected = router.select(head("HEAD", "/health"));
    ASSERT_TRUE(selected);
    // No HEAD route is registered, so the route found is the one added for GET.
    EXPECT_EQ((*selected)->path, "/health");
}

TEST_F(RouterTest, JsonRoutesCheckTheContentTypeFirst) {
    // A missing content type is refused like a wrong one, but only on the JSON route: the
    // completions route at the end takes a request without any.
    EXPECT_EQ(router.select(head("POST", "/admin/reload")).error().status, 415);
    EXPECT_EQ(router.select(head("POST", "/admin/reload", "text/plain")).error().body,
              "Expected request with `Content-Type: application/json`");
    EXPECT_TRUE(router.select(head("POST", "/admin/reload", "application/json; charset=utf-8")));
    EXPECT_TRUE(router.select(head("POST", "/v1/completions")));
}

TEST(JsonContentType, MediaTypesAndParameters) {
    // The subtype must be json or end in +json, in any letter case. Empty parts between semicolons
    // are accepted.
    const char* json[] = {"application/json", "application/json; charset=utf-8", "Application/JSON",
                          "application/vnd.api+json", "application/json;charset=\"utf-8\"", "application/json\t;a=b",
                          "application/json;", "application/json; charset=utf-8; ", "application/json;;a=b", "application/+json"};
    // A parameter needs both a name and an equals sign, so "charset" and "=utf-8" are refused, and
    // "+json2" shows that the suffix must end the subtype.
    const char* other[] = {"", "text/plain", "application/jsonx", "application/+json2", "application/json; charset", "application/json; =utf-8",
                           "application/json\x01", "application/jsön", "json", "application/", "/json",
                           "application /json", "text/json"};
    for (const char* value : json) EXPECT_TRUE(is_json_content_type(value)) << value;
    for (const char* value : other) EXPECT_FALSE(is_json_content_type(value)) << value;
    EXPECT_FALSE(is_json_content_type(std::nullopt));
}

}  // namespace
}  // namespace morvel::http
