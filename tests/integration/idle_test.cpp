// Connections that do nothing are closed after their time limits (shortened for the tests by the
// test builds' divisor), each with a debug line; answers in progress and clients that keep sending
// are never cut.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/chat_requests.hpp"
#include "support/client.hpp"
#include "support/h2_connection.hpp"
#include "mock_upstream.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// The limits divided by 50: a head 600 ms after its first byte, a body silent for 600 ms, and no
// request and no bytes for 1,200 ms.
constexpr auto kHead = 600ms, kBody = 600ms, kRequest = 1200ms;
// Time a close may take beyond its limit on a loaded machine under a sanitizer.
constexpr auto kSlack = 1500ms;

class Idle : public ::testing::Test {
protected:
    void SetUp() override {
        if (runs_named_binary()) GTEST_SKIP() << "the release binary keeps the limits as they are";
        proxy = ProxyProcess::serving({{"MORVEL_TEST_IDLE_DIVISOR", "50"},
                                       {"SPDLOG_LEVEL", "morvel_proxy::http=debug"},
                                       {"AI_MORVEL_CONFIG", config_json({endpoint_json(upstream.url("/v1/chat/completions"),
                                                                                       "inline-xml-tools")})}});
    }

    int connect() {
        const int fd = connect_loopback(proxy->port());
        EXPECT_GE(fd, 0);
        return fd;
    }

    MockUpstream upstream;
    std::unique_ptr<ProxyProcess> proxy;
};

void send_all(int fd, std::string_view bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// What the server sends until it closes the connection or `limit` passes; `closed` says which.
struct Received {
    std::string bytes;
    bool closed = false;
    Clock::duration after{};  // since the call, when it closed
};

// Reads from `fd`, sending `every_pause` (when not empty) after each `pause` meanwhile.
Received read_until_closed(int fd, std::chrono::milliseconds limit, std::string_view every_pause = {},
                           std::chrono::milliseconds pause = 100ms) {
    Received received;
    const auto start = Clock::now();
    auto next_send = start + pause;
    while (Clock::now() - start < limit) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 20) > 0) {
            char buffer[4096];
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                received.closed = true;
                received.after = Clock::now() - start;
                return received;
            }
            received.bytes.append(buffer, static_cast<std::size_t>(n));
        }
        if (!every_pause.empty() && Clock::now() >= next_send) {
            send_all(fd, every_pause);
            next_send += pause;
        }
    }
    return received;
}

// Whether `bytes` hold a frame of `type` (HTTP/2 frames from the first byte on).
bool has_frame(std::string_view bytes, std::uint8_t type) {
    while (bytes.size() >= 9) {
        const std::size_t length = (std::uint8_t(bytes[0]) << 16) | (std::uint8_t(bytes[1]) << 8) | std::uint8_t(bytes[2]);
        if (std::uint8_t(bytes[3]) == type) return true;
        if (bytes.size() < 9 + length) return false;
        bytes.remove_prefix(9 + length);
    }
    return false;
}

TEST_F(Idle, ConnectionsThatDoNothingAreClosedAtTheirLimit) {
    const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string reload = "POST /admin/reload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                               "Content-Length: 100\r\n\r\n{";
    const struct {
        const char* name;
        std::string sent;
        std::chrono::milliseconds limit;
        std::string trickle;  // sent every 100 ms meanwhile
        const char* logged;
    } cases[] = {
        {"no byte at all", "", kRequest, "", "no request in progress and no bytes for 1200 ms"},
        {"idle after an answer", health, kRequest, "", "no request in progress and no bytes for 1200 ms"},
        {"half a head", "GET /health HTTP/1.1\r\nHost: 127", kHead, "", "request head not complete 600 ms after its first byte"},
        {"a head sent a byte at a time", "GET /health HTTP/1.1\r\n", kHead, "X", "request head not complete 600 ms after its first byte"},
        {"half the preface", "PRI * HTTP/2.0\r\n", kHead, "", "request head not complete 600 ms after its first byte"},
        {"half a body", reload, kBody, "", "no request body bytes for 600 ms"},
        {"an HTTP/2 connection without streams", std::string(kPreface) + h2_frame(4, 0, 0, ""), kRequest, "",
         "no request in progress and no bytes for 1200 ms"},
    };
    for (const auto& c : cases) {
        const int fd = connect();
        send_all(fd, c.sent);
        const Received received = read_until_closed(fd, c.limit + kSlack, c.trickle);
        ::close(fd);
        EXPECT_TRUE(received.closed) << c.name;
        // The limit counts from the last bytes of the exchange or the first byte of the head.
        EXPECT_GE(received.after, c.limit - 100ms) << c.name;
        if (c.sent == health) {
            EXPECT_TRUE(received.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << c.name << ": " << received.bytes;
        } else if (c.sent.starts_with(kPreface)) {
            EXPECT_TRUE(has_frame(received.bytes, 7)) << c.name << ": no GOAWAY";
        } else {
            EXPECT_EQ(received.bytes, "") << c.name;
        }
        EXPECT_TRUE(proxy->wait_for_stdout_containing(std::string("DEBUG morvel_proxy::http: closing idle connection: ") + c.logged))
            << c.name;
    }
    EXPECT_EQ(send_request(proxy->port(), {.path = "/health"}).status, 200);
}

TEST_F(Idle, BusyClientsAndAnswersInProgressAreNotCut) {
    // An HTTP/2 connection without streams whose client pings it is kept.
    {
        const int fd = connect();
        send_all(fd, std::string(kPreface) + h2_frame(4, 0, 0, ""));
        const Received received = read_until_closed(fd, kRequest * 2, h2_frame(6, 0, 0, std::string(8, 'p')), 300ms);
        ::close(fd);
        EXPECT_FALSE(received.closed);
        EXPECT_FALSE(has_frame(received.bytes, 7)) << "GOAWAY";
    }
    // Answers whose upstream is silent for longer than every limit, streamed or whole, come whole.
    const std::string event = R"(data: {"choices":[{"delta":{"content":"Hi"}}]})" "\n\n";
    for (const bool http2 : {false, true}) {
        upstream.answer({.headers = {{"Content-Type", "text/event-stream"}}, .chunks = {event, event}, .chunked = true,
                         .pause = kRequest + 300ms, .first_chunk_at_once = true});
        const auto streamed = send_request(proxy->port(), json_post("/v1/chat/completions",
                                                                    R"({"model":"m","stream":true})", http2));
        EXPECT_EQ(streamed.error, "");
        EXPECT_TRUE(streamed.body.ends_with("data: [DONE]\n\n")) << streamed.body;
        upstream.answer({.headers = {{"Content-Type", "application/json"}}, .chunks = {"{}"}, .head_pause = kRequest + 300ms});
        const auto whole = send_request(proxy->port(), json_post("/v1/chat/completions", R"({"model":"m"})", http2));
        EXPECT_EQ(whole.status, 200) << whole.error;
    }
    // A body that arrives a byte at a time, for longer than every limit, is read and answered (last:
    // the reload empties the configuration).
    {
        const int fd = connect();
        constexpr std::size_t kLength = 30;
        send_all(fd, "POST /admin/reload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Connection: close\r\nContent-Length: " + std::to_string(kLength) + "\r\n\r\n{}");
        for (std::size_t i = 2; i < kLength; ++i) {
            std::this_thread::sleep_for(100ms);
            send_all(fd, " ");
        }
        const Received received = read_until_closed(fd, 5s);
        ::close(fd);
        EXPECT_TRUE(received.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << received.bytes;
    }
    for (const auto& line : proxy->stdout_lines()) EXPECT_EQ(line.find("closing idle connection"), std::string::npos) << line;
}

}  // namespace
}  // namespace morvel::testing
