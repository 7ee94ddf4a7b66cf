// The mock upstream itself: recording, chosen answers, chunked bodies and abrupt closes.
#include <gtest/gtest.h>

#include "support/client.hpp"
#include "mock_upstream.hpp"

namespace morvel::testing {
namespace {

// Talks to the mock with no proxy in between: a chosen answer is sent back, its chunks "a" and "b"
// arriving joined as "ab", and the request is then read from the mock's record, where a header is
// found whatever its case.
TEST(MockUpstream, RecordsRequestsAndAnswersAsChosen) {
    MockUpstream upstream;
    upstream.answer({.status = 404, .headers = {{"Content-Type", "text/plain"}}, .chunks = {"a", "b"}, .chunked = true,
                     .pause = std::chrono::milliseconds(20)});
    const auto response = send_request(upstream.port(), {.method = "POST", .path = "/v1/x", .headers = {"X-Key: 1"}, .body = "hi"});
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "ab");
    const auto requests = upstream.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/x");
    EXPECT_EQ(requests[0].header("x-key"), "1");
    EXPECT_EQ(requests[0].body, "hi");
    EXPECT_EQ(upstream.connections(), 1);

    // The close comes before the chunked body has ended, so the client must report an error.
    upstream.answer({.chunks = {"partial"}, .chunked = true, .close_abruptly = true});
    EXPECT_FALSE(send_request(upstream.port(), {.path = "/"}).error.empty());
}

}  // namespace
}  // namespace morvel::testing
