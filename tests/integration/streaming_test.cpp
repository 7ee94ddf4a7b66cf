// Streamed response bodies through the real server, run in this process with a test route table:
// chunked on HTTP/1.1, DATA frames on HTTP/2, pulled only as fast as the client reads, and
// destroyed when the client goes away or the body fails.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <tuple>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/server.hpp"
#include "support/client.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

namespace asio = boost::asio;

struct Counters {
    std::atomic<int> pulled{0};
    std::atomic<int> destroyed{0};
};

// What a test stream gives: `pieces` pieces of `size` bytes (-1: without end); after `hold_after`
// pieces it waits for a minute; after `fail_after` pieces it throws. The first `at_hand` pieces (and
// the end, when it comes among them) are at hand without a wait.
struct Plan {
    int pieces = -1;
    std::size_t size = 5;
    int hold_after = -1;
    int fail_after = -1;
    int at_hand = 0;
};

class TestStream final : public http::BodyStream {
public:
    TestStream(Counters& counters, Plan plan) : counters_(counters), plan_(plan) {}
    ~TestStream() override { ++counters_.destroyed; }

    asio::awaitable<http::Piece> next() override {
        if (given_ == plan_.hold_after) {
            asio::steady_timer hold(co_await asio::this_coro::executor, std::chrono::minutes(1));
            co_await hold.async_wait(asio::use_awaitable);
        }
        co_return give();
    }

    std::optional<http::Piece> take_ready() override {
        if (given_ >= plan_.at_hand || given_ == plan_.hold_after) return std::nullopt;
        return give();
    }

private:
    http::Piece give() {
        if (given_ == plan_.fail_after) throw std::runtime_error("producer broke");
        if (plan_.pieces >= 0 && given_ == plan_.pieces) return http::Piece{.end = true};
        ++counters_.pulled;
        return http::Piece{std::string(plan_.size, static_cast<char>('a' + given_++ % 26))};
    }

    Counters& counters_;
    Plan plan_;
    int given_ = 0;
};

class Streaming : public ::testing::Test {
protected:
    Streaming() {
        auto router = std::make_shared<http::Router>();
        const auto add = [&](std::string path, Plan plan) {
            router->add("GET", std::move(path), http::BodyRule::Bytes,
                        [=, this](http::Request) -> asio::awaitable<http::Response> {
                            http::Response response;
                            response.headers.add("content-type", "text/event-stream");
                            response.stream = std::make_unique<TestStream>(counters, plan);
                            co_return response;
                        });
        };
        add("/three", {.pieces = 3});
        add("/hold", {.hold_after = 1});
        add("/quiet", {.hold_after = 0});
        add("/endless", {.size = 64 * 1024});
        add("/fail", {.fail_after = 1});
        add("/at-hand", {.pieces = 3, .at_hand = 4});
        add("/at-hand-then-hold", {.hold_after = 2, .at_hand = 3});
        add("/at-hand-many", {.pieces = 40, .size = 3000, .at_hand = 41});
        add("/at-hand-large", {.pieces = 3, .size = 100 * 1000, .at_hand = 4});
        add("/at-hand-then-fail", {.fail_after = 2, .at_hand = 3});
        auto acceptor = http::bind_loopback(context, 0);
        port = acceptor->local_endpoint().port();
        asio::co_spawn(context, http::accept_loop(std::move(*acceptor), std::move(router), {asio::make_strand(context)}), asio::detached);
        for (auto& thread : threads) thread = std::thread([this] { context.run(); });
    }
    ~Streaming() override {
        context.stop();
        for (auto& thread : threads) thread.join();
    }

    bool eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 200 && !condition(); ++i) std::this_thread::sleep_for(10ms);
        return condition();
    }

    Counters counters;
    asio::io_context context;
    std::uint16_t port = 0;
    std::thread threads[2];
};

TEST_F(Streaming, WholeStreamOverBothProtocols) {
    for (const bool http2 : {false, true}) {
        const auto response = send_request(port, {.path = "/three", .http2 = http2});
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, "aaaaabbbbbccccc");
        EXPECT_EQ(response.header("content-type"), "text/event-stream");
        EXPECT_EQ(response.header("content-length"), std::nullopt);
        if (!http2) {
            EXPECT_EQ(response.header("transfer-encoding"), "chunked");
        }
    }
    EXPECT_TRUE(eventually([&] { return counters.destroyed == 2; }));
}

TEST_F(Streaming, HeadLeavesTheStreamUnread) {
    const auto response = send_request(port, {.method = "HEAD", .path = "/three"});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(counters.pulled, 0);
    EXPECT_TRUE(eventually([&] { return counters.destroyed == 1; }));
}

TEST_F(Streaming, DestroyedWhenTheClientGoesAwayWhileItWaits) {
    const std::string answer = raw_exchange(port, "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, 300ms);
    EXPECT_NE(answer.find("5\r\naaaaa\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(eventually([&] { return counters.destroyed == 1; }));

    const auto response = send_request(port, {.path = "/hold", .http2 = true, .timeout = 300ms});
    EXPECT_EQ(response.body, "aaaaa");
    EXPECT_TRUE(eventually([&] { return counters.destroyed == 2; }));
}

TEST_F(Streaming, HeadIsSentBeforeTheFirstPieceIsReady) {
    const std::string answer = raw_exchange(port, "GET /quiet HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, 300ms);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(answer.find("\r\n\r\n"), std::string::npos) << answer;

    const auto response = send_request(port, {.path = "/quiet", .http2 = true, .timeout = 300ms});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
}

TEST_F(Streaming, PulledOnlyAsFastAsTheClientReads) {
    // The client sends its request and reads nothing: pulling stops once the socket buffers are full.
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /endless HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(700ms);
    const int at_first = counters.pulled;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(counters.pulled, at_first);
    EXPECT_LT(at_first, 1000);  // far less than the 64 MiB an eager pull would have taken
    ::close(fd);
    EXPECT_TRUE(eventually([&] { return counters.destroyed == 1; }));
}

TEST_F(Streaming, PiecesAtHandLeaveTogetherEachItsOwnChunk) {
    const std::string head = "HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\n";
    struct Case {
        std::string request;
        std::string answer;  // whole, as the client reads it until the connection closes or goes quiet
    } cases[] = {
        {"GET /at-hand HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         head + "Transfer-Encoding: chunked\r\n\r\n5\r\naaaaa\r\n5\r\nbbbbb\r\n5\r\nccccc\r\n0\r\n\r\n"},
        {"GET /at-hand HTTP/1.0\r\n\r\n", head + "Connection: close\r\n\r\naaaaabbbbbccccc"},
        // Pieces at hand before a wait are sent before it, not held for the pieces after it.
        {"GET /at-hand-then-hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         head + "Transfer-Encoding: chunked\r\n\r\n5\r\naaaaa\r\n5\r\nbbbbb\r\n"},
    };
    for (const auto& [request, answer] : cases) {
        EXPECT_EQ(raw_exchange(port, request, false, 300ms), answer) << request;
    }

    // More than one send holds, and large pieces are sent as they are: every piece arrives, in order.
    for (const auto& [path, pieces, size] : {std::tuple{"/at-hand-many", 40, 3000}, std::tuple{"/at-hand-large", 3, 100 * 1000}}) {
        std::string expected;
        for (int i = 0; i < pieces; ++i) expected += std::string(size, static_cast<char>('a' + i % 26));
        for (const bool http2 : {false, true}) {
            EXPECT_EQ(send_request(port, {.path = path, .http2 = http2}).body, expected) << path;
        }
    }
    EXPECT_TRUE(eventually([&] { return counters.destroyed == 7; }));
}

TEST_F(Streaming, FailingBodyEndsOnlyItsOwnResponse) {
    for (const bool http2 : {false, true}) {
        for (const std::string path : {"/fail", "/at-hand-then-fail"}) {
            const auto response = send_request(port, {.path = path, .http2 = http2, .timeout = 5s});
            // curl may drop the head of an HTTP/2 stream that is reset in the same read.
            if (!http2) {
                EXPECT_EQ(response.status, 200) << path;
            }
            EXPECT_FALSE(response.error.empty()) << path << ": the answer must not look complete";
            EXPECT_EQ(send_request(port, {.path = "/three", .http2 = http2}).body, "aaaaabbbbbccccc");
        }
    }
    EXPECT_TRUE(eventually([&] { return counters.destroyed == 8; }));
}

TEST_F(Streaming, ConnectionsOpenedWhileAnotherIsServedAreServedToo) {
    // A held stream keeps the server's one worker busy with a connection.
    const int held = connect_loopback(port);
    ASSERT_GE(held, 0);
    const std::string hold = "GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(held, hold.data(), hold.size(), MSG_NOSIGNAL);
    ASSERT_TRUE(eventually([&] { return counters.pulled == 1; }));

    // One leaves without a byte, one sends its request a while after connecting.
    const int silent = connect_loopback(port);
    const int late = connect_loopback(port);
    ASSERT_GE(silent, 0);
    ASSERT_GE(late, 0);
    const timeval limit{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(late, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::this_thread::sleep_for(100ms);
    ::close(silent);
    const std::string three = "GET /three HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(late, three.data(), three.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(late, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(late);
    EXPECT_TRUE(answer.ends_with("5\r\naaaaa\r\n5\r\nbbbbb\r\n5\r\nccccc\r\n0\r\n\r\n")) << answer;

    EXPECT_EQ(send_request(port, {.path = "/three", .http2 = true}).body, "aaaaabbbbbccccc");
    ::close(held);
    EXPECT_TRUE(eventually([&] { return counters.destroyed == 3; }));
}

}  // namespace
}  // namespace morvel::testing
