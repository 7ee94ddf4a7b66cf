// A client's close cancels the request being answered (docs/contract.md, "a client that
// half-closes loses its last answer"): pipelined requests followed by a half-close get the answers
// of the requests that were still waiting behind another when the close was noticed; the last one's
// upstream exchange, if it was begun, is dropped.
#include <gtest/gtest.h>

#include "support/chat_requests.hpp"
#include "support/client.hpp"
#include "mock_upstream.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

TEST(HalfClose, PipelinedRequestsThenAHalfCloseLoseTheLastAnswer) {
    MockUpstream upstream;
    upstream.answer({.headers = {{"Content-Type", "application/json"}}, .chunks = {"{}"},
                     .head_pause = std::chrono::milliseconds(200)});
    const auto proxy = ProxyProcess::serving(
        {{"AI_MORVEL_CONFIG", config_json({endpoint_json(upstream.url("/v1/chat/completions"), "openai-pass-through")})}});
    const std::string body = R"({"model":"m","messages":[]})";
    const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (const int pipelined : {1, 3}) {
        const std::size_t before = upstream.requests().size();
        std::string requests;
        for (int i = 0; i < pipelined; ++i) requests += request;
        const std::string answers = raw_exchange(proxy->port(), requests, true, std::chrono::milliseconds(2000));
        EXPECT_EQ(count(answers, "HTTP/1.1 200 OK\r\n"), static_cast<std::size_t>(pipelined - 1)) << answers;
        EXPECT_LE(upstream.requests().size() - before, static_cast<std::size_t>(pipelined));
    }
}

}  // namespace
}  // namespace morvel::testing
