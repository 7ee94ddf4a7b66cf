// Nothing a client sends ends the process: malformed HTTP/1.1, a broken HTTP/2 session and
// clients that go away mid-request end only their own connection.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "support/client.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

// Starts a proxy process for each test and sends it mostly hand-written bytes, since an ordinary
// client library would not produce such requests. The answers are judged as raw text: how they
// begin, how many status lines they hold and whether the connection closes. Many checks turn on
// where one request ends and the next begins, because bytes of a refused or unread body must not
// be served as a request. Two tests drive the socket themselves, as they depend on the order of
// sending and receiving.
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

TEST(Robustness, BadConnectionsEndAloneAndServingGoesOn) {
    // The trace level is needed for the last check, which waits for a TRACE line of this logger.
    const auto proxy = ProxyProcess::serving({{"SPDLOG_LEVEL", "morvel_proxy::http=trace"}});
    const std::string reload_head = "POST /admin/reload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    // half_close is set for the clients whose input just stops, so that the proxy sees the end of
    // input and does not wait for more. "body cut short", for example, announces 100 bytes and
    // sends 7.
    const struct { const char* name; std::string bytes; bool half_close; } clients[] = {
        {"garbage", "\x16\x03\x01 not http at all\r\n\r\n", false},
        {"bad header", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", false},
        {"huge header", "GET / HTTP/1.1\r\nX: " + std::string(100'000, 'a') + "\r\n\r\n", false},
        {"preface then garbage", std::string(kPreface) + std::string(64, '\xff'), false},
        {"preface only", std::string(kPreface), true},
        {"partial preface", "PRI * HTTP/2.0\r\n", true},
        {"body cut short", reload_head + "Content-Length: 100\r\n\r\n{\"endpo", true},
        {"chunked body cut short", reload_head + "Transfer-Encoding: chunked\r\n\r\n5\r\n{\"end", true},
        {"bad chunk size", reload_head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false},
        {"nothing", "", true},
    };
    for (const auto& client : clients) {
        raw_exchange(proxy->port(), client.bytes, client.half_close, std::chrono::milliseconds(500));
        // Stops the test at the first client that ends the process, since the later rows would
        // only repeat the failure.
        ASSERT_TRUE(proxy->running()) << client.name;
        // Fresh requests over both protocols show that the bad connection took nothing else down
        // with it.
        EXPECT_EQ(send_request(proxy->port(), {.path = "/health"}).body, R"({"status":"ok"})") << client.name;
        EXPECT_EQ(send_request(proxy->port(), {.path = "/health", .http2 = true}).body, R"({"status":"ok"})") << client.name;
    }
    EXPECT_TRUE(proxy->wait_for_stdout_containing("TRACE morvel_proxy::http: failed to serve connection: "));
}

TEST(Robustness, MalformedRequestIsAnswered400AndClosed) {
    const auto proxy = ProxyProcess::serving();
    // A body of no known length must not leave its bytes to be read as a request of their own.
    const std::string smuggled = "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string post = "POST /v1/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The body length is stated in a way that must be refused, even where it looks harmless. In
    // "chunked with a length" the body "0\r\n\r\n" is 5 bytes by either reading, and the answer is
    // still 400.
    const std::pair<const char*, std::string> requests[] = {
        {"field without a colon", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n"},
        {"coding other than chunked", post + "Transfer-Encoding: gzip\r\n\r\n" + smuggled},
        {"chunked not the last coding", post + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n" + smuggled},
        {"identity with a length", post + "Transfer-Encoding: identity\r\nContent-Length: 3\r\n\r\n{}\n" + smuggled},
        {"chunked with a length", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled},
    };
    for (const auto& [name, request] : requests) {
        const std::string answer = raw_exchange(proxy->port(), request, false, std::chrono::milliseconds(500));
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << name << "\n" << answer;
        // The search starts at 1 to pass over the first status line, so a match is an answer to
        // the bait.
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << name << ": a second answer\n" << answer;
    }
}

TEST(Robustness, RequestHeadForms) {
    const auto proxy = ProxyProcess::serving();
    struct Case {
        const char* name;
        std::string request;
        std::string expected;  // in the answer
    };
    // The second row announces 3,000,000 bytes and sends none: the answer must come at once, and
    // the connection closes since that body is still owed. In the third, HTTP/1.0 closes by
    // default, so keeping the connection open has to be said in the answer.
    const Case cases[] = {
        {"absolute-form target, routed on its path", "GET http://127.0.0.1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         "HTTP/1.1 200 OK\r\n"},
        {"a route without a body neither waits for nor limits one",
         "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3000000\r\n\r\n",
         "Connection: close\r\n"},
        {"HTTP/1.0 keep-alive is confirmed", "GET /v1/models HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "Connection: keep-alive\r\n"},
    };
    for (const Case& c : cases) {
        const std::string answer = raw_exchange(proxy->port(), c.request, false, std::chrono::milliseconds(500));
        // The status line says HTTP/1.1 for the HTTP/1.0 request too.
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << c.name << "\n" << answer;
        EXPECT_NE(answer.find(c.expected), std::string::npos) << c.name << "\n" << answer;
    }
}

TEST(Robustness, KeepAliveAndPipelinedRequestsOnOneConnection) {
    const auto proxy = ProxyProcess::serving();
    const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The three requests go out in one piece, before any answer is read. The half-close after them
    // tells the proxy that no more will come.
    const std::string answer = raw_exchange(proxy->port(), request + request + "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                                            true);
    // Each health answer has one brace, in {"status":"ok"}, so two braces mean two such answers
    // and a 404 that brings none.
    EXPECT_EQ(std::count(answer.begin(), answer.end(), '{'), 2) << answer;
    EXPECT_NE(answer.find("HTTP/1.1 404 Not Found"), std::string::npos) << answer;
}

TEST(Robustness, UnreadBodyClosesTheConnectionAfterTheAnswer) {
    const auto proxy = ProxyProcess::serving();
    // The 415 is answered without reading the body; the bytes after it must not be taken for a request.
    const std::string answer = raw_exchange(
        proxy->port(),
        "POST /admin/reload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 37\r\n\r\nGET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        false);
    // The request names no content type, which is what gets it the 415.
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 415 ")) << answer;
    // /health would answer 200, so a 200 anywhere means that the body was served as a request.
    EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
}

// One connection carries requests read without the parser (whole, in the plain form) and with it
// (a chunked body, a body sent only after "100 Continue", HTTP/1.0), in any order: each is answered
// in turn and nothing of one is taken for the next.
TEST(Robustness, RequestsReadWithAndWithoutTheParserShareAConnection) {
    const auto proxy = ProxyProcess::serving();
    const int fd = connect_loopback(proxy->port());
    ASSERT_GE(fd, 0);
    // Bounds each recv: after 5 seconds without data it fails, the receiving loop ends and the
    // checks work on what has come.
    const timeval bound{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    std::string received;
    // What arrives until `count` times `text` has, or the bound passes.
    const auto receive_until = [&](std::string_view text, std::size_t count) {
        const auto seen = [&] {
            std::size_t found = 0;
            // The whole buffer is searched again after each piece, since the text may lie across
            // two of them.
            for (auto at = received.find(text); at != std::string::npos; at = received.find(text, at + 1)) ++found;
            return found;
        };
        char piece[4096];
        for (ssize_t n; seen() < count && (n = ::recv(fd, piece, sizeof piece, 0)) > 0;) {
            received.append(piece, static_cast<std::size_t>(n));
        }
        // Hands over all that has arrived, also what lies beyond the last match, and leaves the
        // buffer empty for the next step.
        return std::exchange(received, {});
    };
    const auto send_all = [&](std::string_view bytes) {
        // Without MSG_NOSIGNAL, sending on a connection the proxy has closed would raise SIGPIPE
        // and end the test program instead of failing the check.
        EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    };
    const std::string health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string reload = "POST /admin/reload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    const std::string unparsable = "Failed to parse the request body as JSON: ";

    // The two chunks join to "{} x", a valid document with something after it, so the reload is
    // refused as JSON and not for its framing. The plain requests around it must both be answered
    // 200.
    send_all(health + reload + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n2\r\n x\r\n0\r\n\r\n" + health);
    const std::string three = receive_until("HTTP/1.1 ", 3);
    const auto first_400 = three.find("HTTP/1.1 400 Bad Request\r\n");
    EXPECT_TRUE(three.starts_with("HTTP/1.1 200 OK\r\n")) << three;
    // Searching from the 400 on checks the order of the answers. If there was no 400, the start is
    // npos and this search and the next find nothing, so both checks fail.
    EXPECT_NE(three.find(unparsable, first_400), std::string::npos) << three;
    EXPECT_NE(three.find("HTTP/1.1 200 OK\r\n", first_400), std::string::npos) << three;

    send_all(reload + "Expect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    // The comparison is exact: before the body is sent, only the interim answer may come.
    EXPECT_EQ(receive_until("\r\n\r\n", 1), "HTTP/1.1 100 Continue\r\n\r\n");
    // These are the 4 bytes announced, the same faulty document as in the chunked request, so the
    // same refusal is expected.
    send_all("{} x");
    const std::string answered = receive_until(unparsable, 1);
    EXPECT_TRUE(answered.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answered;

    // This request must come last: HTTP/1.0 without keep-alive ends the connection.
    send_all("GET /health HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string last = receive_until("never sent", 1);  // all until the connection closes
    EXPECT_TRUE(last.starts_with("HTTP/1.1 200 OK\r\n")) << last;
    EXPECT_NE(last.find("Connection: close\r\n"), std::string::npos) << last;
    ::close(fd);
}

// An answer given before a large body is read reaches the client: the connection takes the rest of
// the body before it closes, so the client's sending does not end in a reset.
TEST(Robustness, AnswerBeforeALargeBodyReachesTheClient) {
    const auto proxy = ProxyProcess::serving();
    const std::string body(16 * 1024 * 1024, ' ');
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // Each head gives a reason to refuse before the body is read: its size, its content type, a
    // foreign Host, or a transfer coding that is not supported.
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 413 ", "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"},
        {"HTTP/1.1 415 ", "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n"},
        {"HTTP/1.1 403 ", "POST /admin/reload HTTP/1.1\r\nHost: evil.example\r\nContent-Type: application/json\r\n"},
        {"HTTP/1.1 400 ", "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n"},
    };
    for (const auto& [status, head] : cases) {
        // As a client does: the whole request is sent, then the answer read.
        const int fd = connect_loopback(proxy->port());
        ASSERT_GE(fd, 0);
        const std::string request = head + length + body;
        const auto sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        // 16 MiB is normally far more than the socket buffers hold, so the send completes only if
        // the proxy goes on taking the body after it has answered.
        EXPECT_EQ(sent, static_cast<ssize_t>(request.size())) << status;
        std::string answer;
        char piece[4096];
        // Reads until the proxy closes. A reset could throw away an answer that had already
        // arrived, and the status check would then fail.
        for (ssize_t n; (n = ::recv(fd, piece, sizeof piece, 0)) > 0;) answer.append(piece, static_cast<std::size_t>(n));
        ::close(fd);
        EXPECT_TRUE(answer.starts_with(status)) << status << "\n" << answer;
    }
}

}  // namespace
}  // namespace morvel::testing
