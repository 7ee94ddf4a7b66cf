// The real binary under load and under hostile or faulty peers: a thousand slow streamed clients,
// clients and upstreams that vanish or reset mid-exchange, an upstream event without end, garbage
// and floods of headers on both protocols, and many streams on one HTTP/2 connection. After each
// run the process must be alive, back near its starting memory, hold no descriptor beyond its
// pooled upstream connections, serve a normal request and, built with AddressSanitizer, have
// leaked nothing. The figures are printed for the record.
#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "support/client.hpp"
#include "support/h2_connection.hpp"
#include "mock_upstream.hpp"
#include "support/process.hpp"
#include "upstream/client.hpp"

namespace morvel::testing {
namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr const char* kJson = "Content-Type: application/json";

std::string chat_body(bool stream) {
    return std::string(R"({"model":"m","stream":)") + (stream ? "true" : "false") +
           R"(,"messages":[{"role":"user","content":"hi"}]})";
}

// A raw HTTP/1.1 chat request that asks the server to close after the answer.
std::string raw_chat_request(bool stream) {
    const std::string body = chat_body(stream);
    return "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string sse_event(std::size_t content_size) {
    return R"(data: {"choices":[{"index":0,"delta":{"content":")" + std::string(content_size, 'w') + "\"}}]}\n\n";
}

MockAnswer event_stream(std::size_t events, std::size_t content_size, std::chrono::milliseconds pause) {
    return MockAnswer{.headers = {{"Content-Type", "text/event-stream"}},
                      .chunks = std::vector<std::string>(events, sse_event(content_size)),
                      .chunked = true,
                      .pause = pause};
}

void send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads from every socket until its peer closes it, at most `per_read` bytes per socket and round
// with a pause between rounds: slow readers. Gives what each socket received.
std::vector<std::string> read_slowly(const std::vector<int>& fds, std::size_t per_read,
                                     std::chrono::milliseconds pause, std::chrono::seconds limit) {
    std::vector<std::string> received(fds.size());
    const int poller = ::epoll_create1(0);
    for (std::size_t i = 0; i < fds.size(); ++i) {
        epoll_event interest{.events = EPOLLIN, .data = {.u64 = i}};
        ::epoll_ctl(poller, EPOLL_CTL_ADD, fds[i], &interest);
    }
    std::size_t open = fds.size();
    std::vector<epoll_event> ready(fds.size());
    std::string buffer(per_read, '\0');
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        const int n = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 100);
        for (int k = 0; k < n; ++k) {
            const auto i = ready[k].data.u64;
            const auto got = ::recv(fds[i], buffer.data(), per_read, 0);
            if (got > 0) {
                received[i].append(buffer.data(), static_cast<std::size_t>(got));
            } else {
                ::epoll_ctl(poller, EPOLL_CTL_DEL, fds[i], nullptr);
                --open;
            }
        }
        std::this_thread::sleep_for(pause);
    }
    ::close(poller);
    return received;
}

std::size_t count(std::string_view text, std::string_view part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The test process holds both ends of every loopback connection; the proxy inherits the limit.
// Gives the limit now in force.
rlim_t raise_descriptor_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 16384);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// Under AddressSanitizer, freed memory waits in a quarantine of up to 256 MiB before it can be
// reused, which would hide whether memory comes back after a run; a small one keeps the figures
// meaningful. Other builds ignore the variable.
std::string small_quarantine() {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    return std::string(inherited != nullptr ? inherited : "") + ":quarantine_size_mb=8";
}

class FaultLoad : public ::testing::Test {
protected:
    void SetUp() override {
        descriptor_limit = raise_descriptor_limit();
        upstream = std::make_unique<MockUpstream>();
        upstream->answer(event_stream(3, 20, 0ms));
        const std::string config = R"({"endpoints":[{"id":"inline","upstreamUrl":")" +
                                   upstream->url("/v1/chat/completions") +
                                   R"(","adapter":"inline-xml-tools","models":[{"id":"m"}]}]})";
        proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config}, {"ASAN_OPTIONS", small_quarantine()}});
        ASSERT_TRUE(normal_request_succeeds());
        ASSERT_TRUE(eventually([&] { return upstream->open_connections() == 1; }));
        before = settled_figures();
        upstream_open_before = upstream->open_connections();
    }

    // Once the proxy has closed what the warm-up left (its side of the client's connection).
    ProcessFigures settled_figures() {
        ProcessFigures last = proxy->figures();
        for (int stable = 0; stable < 3;) {
            std::this_thread::sleep_for(100ms);
            const ProcessFigures now = proxy->figures();
            stable = now.open_fds == last.open_fds ? stable + 1 : 0;
            last = now;
        }
        return last;
    }

    bool normal_request_succeeds(bool http2 = false) {
        upstream->answer(event_stream(3, 20, 0ms));
        const auto response = send_request(proxy->port(), {.method = "POST", .path = "/v1/chat/completions",
                                                            .headers = {kJson}, .body = chat_body(true), .http2 = http2});
        return response.status == 200 && count(response.body, "data: {") == 3 &&
               response.body.ends_with("data: [DONE]\n\n");
    }

    // After a run: alive; every descriptor beyond the baseline is an upstream connection the mock
    // still sees open, and there are no more of them than the client pools; memory near the start;
    // and a normal request is served; under AddressSanitizer, nothing has leaked.
    void expect_recovered(const std::string& run, long rss_slack_kib = 64 * 1024) {
        ASSERT_TRUE(proxy->running()) << run;
        const bool settled = eventually([&] {
            const int extra_fds = proxy->figures().open_fds - before.open_fds;
            return extra_fds == upstream->open_connections() - upstream_open_before;
        });
        const ProcessFigures after = proxy->figures();
        std::printf("[ figures  ] %s: VmRSS %ld KiB before, %ld KiB after; peak VmHWM %ld KiB; fds %d before, %d "
                    "after (upstream connections open: %d before, %d after)\n",
                    run.c_str(), before.rss_kib, after.rss_kib, after.peak_rss_kib, before.open_fds, after.open_fds,
                    upstream_open_before, upstream->open_connections());
        std::fflush(stdout);
        EXPECT_TRUE(settled) << run << ": descriptors beyond the pooled upstream connections";
        EXPECT_LE(upstream->open_connections(), upstream::pooled_connections_bound) << run;
        // The resident figure is the service's own only for the release binary: under a sanitizer
        // it holds the shadow memory and, under AddressSanitizer, an allocator that keeps freed
        // memory in per-thread caches, growing with the number of workers.
        if (runs_named_binary()) {
            EXPECT_LE(after.rss_kib, before.rss_kib + rss_slack_kib) << run;
        }
        EXPECT_TRUE(normal_request_succeeds(false)) << run;
        EXPECT_TRUE(normal_request_succeeds(true)) << run;
        // What the run left allocated and unreachable, asked of the running process.
        std::string report;
        if (const std::optional<bool> leaks = proxy->leaks_found(report)) {
            std::printf("[ figures  ] %s: leak check: %s\n", run.c_str(), *leaks ? "leaks found" : "none");
            std::fflush(stdout);
            EXPECT_FALSE(*leaks) << run << "\n" << report;
        }
    }

    std::unique_ptr<MockUpstream> upstream;
    std::unique_ptr<ProxyProcess> proxy;
    rlim_t descriptor_limit = 0;
    ProcessFigures before;
    int upstream_open_before = 0;
};

TEST_F(FaultLoad, ThousandConcurrentSlowReadersOfStreamedAnswers) {
    constexpr std::size_t kClients = 1000;
    constexpr std::size_t kEvents = 16;
    if (descriptor_limit < 2 * kClients + 200) GTEST_SKIP() << "descriptor limit " << descriptor_limit << " is too low";
    upstream->answer(event_stream(kEvents, 2000, 5ms));
    std::vector<int> fds;
    for (std::size_t i = 0; i < kClients; ++i) {
        const int fd = connect_loopback(proxy->port(), 4096);
        ASSERT_GE(fd, 0) << "client " << i;
        send_all(fd, raw_chat_request(true));
        fds.push_back(fd);
    }
    const auto started = std::chrono::steady_clock::now();
    const auto answers = read_slowly(fds, 512, 2ms, 90s);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const int fd : fds) ::close(fd);
    std::size_t complete = 0;
    for (const auto& answer : answers) {
        if (answer.starts_with("HTTP/1.1 200 ") && count(answer, "data: {") == kEvents &&
            answer.ends_with("data: [DONE]\n\n\r\n0\r\n\r\n")) {
            ++complete;
        }
    }
    std::printf("[ figures  ] %zu streamed answers read slowly in %.1f s\n", kClients, seconds);
    EXPECT_EQ(complete, kClients) << answers.front();
    expect_recovered("1000 slow streamed clients");
}

// Clients leave at each point of an exchange; every upstream transfer they started is cancelled
// (the mock sees its connection closed well before its answer would have ended).
TEST_F(FaultLoad, ClientsThatVanishCancelTheirUpstreamTransfers) {
    constexpr int kClients = 20;
    const struct {
        const char* name;
        MockAnswer answer;
        bool stream;
        const char* wait_for;  // what the client reads before it goes; empty: it goes once the mock has the request
    } cases[] = {
        {"before the upstream head", MockAnswer{.chunks = {"{}"}, .head_pause = 30s}, false, ""},
        {"mid whole answer", MockAnswer{.chunks = {"{\"choices\":[", "]}"}, .chunked = true, .pause = 30s,
                                        .first_chunk_at_once = true}, false, ""},
        {"mid stream", [] {
             MockAnswer answer = event_stream(3, 20, 30s);
             answer.first_chunk_at_once = true;
             return answer;
         }(), true, "data: {"},
    };
    for (const auto& c : cases) {
        for (const bool http2 : {false, true}) {
            const std::string run = std::string(c.name) + (http2 ? " (HTTP/2)" : " (HTTP/1.1)");
            upstream->answer(c.answer);
            const std::size_t requests_before = upstream->requests().size();
            std::vector<std::thread> clients;
            for (int i = 0; i < kClients; ++i) {
                clients.emplace_back([&, http2] {
                    HttpRequest request{.method = "POST", .path = "/v1/chat/completions", .headers = {kJson},
                                        .body = chat_body(c.stream), .http2 = http2, .timeout = 1500ms};
                    send_request(proxy->port(), request);  // gives up after the timeout, closing its connection
                });
            }
            for (auto& client : clients) client.join();
            EXPECT_EQ(upstream->requests().size(), requests_before + kClients) << run;
            EXPECT_TRUE(eventually([&] { return upstream->open_connections() == 0; }, 3s))
                << run << ": upstream connections left open: " << upstream->open_connections();
            ASSERT_TRUE(proxy->running()) << run;
        }
    }
    // A client that went away is no failure of the upstream exchange. (A 502 shows in the log as the
    // request's status or in its classification; a bare "502" can stand in a line's timestamp.)
    for (const auto& line : proxy->stdout_lines()) {
        EXPECT_EQ(line.find("status=502"), std::string::npos) << line;
        EXPECT_EQ(line.find("502 Bad Gateway"), std::string::npos) << line;
    }
    // A request body cut off: nothing goes upstream.
    const std::size_t requests_before = upstream->requests().size();
    for (int i = 0; i < kClients; ++i) {
        raw_exchange(proxy->port(),
                     "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Content-Length: 4096\r\n\r\n{\"model\":\"m\",\"messa",
                     true, 300ms);
    }
    EXPECT_EQ(upstream->requests().size(), requests_before);
    expect_recovered("clients that vanish");
}

// The same on a kept connection, in its second exchange: the client is watched request by request.
TEST_F(FaultLoad, AClientThatVanishesInItsSecondExchangeCancelsItsTransfer) {
    const int fd = connect_loopback(proxy->port());
    ASSERT_GE(fd, 0);
    const std::string body = chat_body(true);
    const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    send_all(fd, request);
    std::string first;
    char buffer[4096];
    while (!first.ends_with("0\r\n\r\n")) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0) << first;
        first.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(count(first, "data: {"), 3u) << first;

    upstream->answer(MockAnswer{.chunks = {"{}"}, .head_pause = 30s});
    const std::size_t requests_before = upstream->requests().size();
    send_all(fd, request);
    ASSERT_TRUE(eventually([&] { return upstream->requests().size() == requests_before + 1; }));
    const int open = upstream->open_connections();  // the held one among them
    ::close(fd);
    EXPECT_TRUE(eventually([&] { return upstream->open_connections() == open - 1; }, 3s))
        << "upstream connections left open: " << upstream->open_connections() << " of " << open;
    expect_recovered("a client that vanishes in its second exchange");
}

TEST_F(FaultLoad, UpstreamThatResetsMidAnswer) {
    MockAnswer resetting = event_stream(3, 20, 0ms);
    resetting.close_abruptly = true;
    resetting.reset = true;
    upstream->answer(resetting);
    for (int i = 0; i < 25; ++i) {
        for (const bool http2 : {false, true}) {
            const auto streamed = send_request(proxy->port(), {.method = "POST", .path = "/v1/chat/completions",
                                                               .headers = {kJson}, .body = chat_body(true), .http2 = http2});
            // The events before the reset, then a broken answer: no "[DONE]".
            if (!http2) {
                EXPECT_EQ(streamed.status, 200);
                EXPECT_EQ(count(streamed.body, "data: {"), 3u) << streamed.body;
            }
            EXPECT_FALSE(streamed.error.empty());
            EXPECT_EQ(streamed.body.find("[DONE]"), std::string::npos) << streamed.body;
            // The same reset under an answer that is read whole.
            upstream->answer_with([&](const RecordedRequest&) {
                MockAnswer whole = resetting;
                whole.headers = {{"Content-Type", "application/json"}};
                return whole;
            });
            const auto whole = send_request(proxy->port(), {.method = "POST", .path = "/v1/chat/completions",
                                                            .headers = {kJson}, .body = chat_body(false), .http2 = http2});
            EXPECT_EQ(whole.status, 502);
            EXPECT_TRUE(whole.body.starts_with("upstream HTTP error: ")) << whole.body;
            upstream->answer(resetting);
        }
    }
    expect_recovered("upstream resets");
}

TEST_F(FaultLoad, EndlessUpstreamEventFailsTheAnswerAtTheBufferBound) {
    // 256 MiB offered without a blank line; the converter stops at its 4 MiB bound, and the answer
    // fails without any of the event's text.
    upstream->answer(MockAnswer{.headers = {{"Content-Type", "text/event-stream"}},
                                .chunks = {"data: ", std::string(64 * 1024, 'x')},
                                .chunked = true,
                                .repeat = 2048});
    const long rss_at_start = proxy->figures().rss_kib;
    for (const bool http2 : {false, true}) {
        const auto response = send_request(proxy->port(), {.method = "POST", .path = "/v1/chat/completions",
                                                           .headers = {kJson}, .body = chat_body(true), .http2 = http2,
                                                           .timeout = 60s});
        if (!http2) {
            EXPECT_EQ(response.status, 200);
        }
        EXPECT_FALSE(response.error.empty());
        EXPECT_EQ(response.body, "");
    }
    const long peak = proxy->figures().peak_rss_kib;
    EXPECT_LT(peak - rss_at_start, 128 * 1024) << "peak VmHWM " << peak << " KiB";
    EXPECT_TRUE(proxy->wait_for_stdout_containing(
        "response failed classification=Error: upstream event longer than 4194304 bytes"));
    // The cut transfers' connections are closed, not pooled.
    EXPECT_TRUE(eventually([&] { return upstream->cut_short() == 2; }));
    expect_recovered("endless event");
}

// HPACK: a literal header field without indexing and with a new name (lengths below 127).
std::string literal_field(std::string_view name, std::string_view value) {
    std::string out(1, '\0');
    out += static_cast<char>(name.size());
    out += name;
    out += static_cast<char>(value.size());
    out += value;
    return out;
}

// One request whose header block never ends: HEADERS and then CONTINUATION frames of 16 KB, each
// with 148 fields, 32 MiB offered in all (the session gives up on such a block early).
std::string header_flood() {
    constexpr std::uint8_t kHeaders = 1, kContinuation = 9, kEndStream = 1;
    std::string out(kPreface);
    out += h2_frame(4, 0, 0, "");  // SETTINGS
    // :method GET, :scheme http, :path /health (literal), :authority 127.0.0.1
    const std::string start = "\x82\x86\x04\x07/health\x01\x09" "127.0.0.1";
    out += h2_frame(kHeaders, kEndStream, 1, start);
    std::string fields;
    for (int i = 0; i < 148; ++i) fields += literal_field("x-flood", std::string(100, 'a'));
    for (int i = 0; i < 2048; ++i) out += h2_frame(kContinuation, 0, 1, fields);
    return out;
}

// HPACK: a literal header field with incremental indexing and a new name (the name below 127 bytes).
std::string indexed_field(std::string_view name, std::string_view value) {
    std::string out = "\x40";
    out += static_cast<char>(name.size());
    out += name;
    std::size_t length = value.size();  // an integer of a 7-bit prefix
    if (length < 127) {
        out += static_cast<char>(length);
    } else {
        out += '\x7f';
        for (length -= 127; length >= 128; length >>= 7) out += static_cast<char>(0x80 | (length & 0x7f));
        out += static_cast<char>(length);
    }
    return out + std::string(value);
}

// Forty requests whose header blocks of 12 KB each decompress to 12 MB: a field of 4,000 bytes
// put in the dynamic table, then referred to 3,000 times.
std::string header_bomb() {
    constexpr std::uint8_t kHeaders = 1, kEndStreamAndHeaders = 5;
    std::string out(kPreface);
    out += h2_frame(4, 0, 0, "");  // SETTINGS
    const std::string start = "\x82\x86\x04\x07/health\x01\x09" "127.0.0.1";
    for (std::uint32_t stream = 1; stream < 80; stream += 2) {
        std::string block = start;
        if (stream == 1) block += indexed_field("x-bomb", std::string(4000, 'a'));
        block += std::string(3000, '\xbe');  // index 62: the newest entry of the dynamic table
        out += h2_frame(kHeaders, kEndStreamAndHeaders, stream, block);
    }
    return out;
}

TEST_F(FaultLoad, GarbageAndOversizeHeadersOnBothProtocols) {
    const std::string many_headers = [] {
        std::string out = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (int i = 0; i < 5000; ++i) out += "X-" + std::to_string(i) + ": b\r\n";
        return out + "\r\n";
    }();
    const struct { const char* name; std::string bytes; int times; } clients[] = {
        {"binary garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 not http\r\n\r\n", 200},
        {"header without colon", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nNo colon\r\n\r\n", 200},
        {"one header of 1 MiB", "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX: " + std::string(1 << 20, 'a') + "\r\n\r\n", 50},
        {"5000 headers", many_headers, 50},
        {"HTTP/2 preface then garbage", std::string(kPreface) + std::string(4096, '\xff'), 200},
        {"HTTP/2 frame of 16 MiB announced", std::string(kPreface) + h2_frame(4, 0, 0, "") + std::string("\xff\xff\xff\x00\x00\x00\x00\x00\x01"), 100},
        {"HTTP/2 header block of 32 MiB", header_flood(), 3},
        {"HTTP/2 header blocks that decompress to 480 MB", header_bomb(), 4},
    };
    for (const auto& client : clients) {
        std::vector<std::thread> senders;
        for (int worker = 0; worker < 4; ++worker) {
            senders.emplace_back([&, worker] {
                for (int i = worker; i < client.times; i += 4) raw_exchange(proxy->port(), client.bytes, true, 2000ms);
            });
        }
        for (auto& sender : senders) sender.join();
        ASSERT_TRUE(proxy->running()) << client.name;
        const ProcessFigures now = proxy->figures();
        std::printf("[ figures  ] after %d x %s: VmRSS %ld KiB, VmHWM %ld KiB, fds %d\n", client.times, client.name,
                    now.rss_kib, now.peak_rss_kib, now.open_fds);
    }
    EXPECT_LT(proxy->figures().peak_rss_kib - before.rss_kib, 96 * 1024) << "a flood of headers was held in memory";
    expect_recovered("garbage and oversize headers");
}

TEST_F(FaultLoad, ManyStreamsOnOneHttp2Connection) {
    upstream->answer(event_stream(4, 100, 2ms));
    const HttpRequest chat{.method = "POST", .path = "/v1/chat/completions", .headers = {kJson}, .body = chat_body(true),
                           .timeout = 60s};
    const struct { std::size_t streams; std::size_t at_once; } runs[] = {{500, 1}, {300, 100}};
    for (const auto& run : runs) {
        const auto responses = send_on_one_connection(proxy->port(), std::vector<HttpRequest>(run.streams, chat), run.at_once);
        std::size_t served = 0;
        for (const auto& response : responses) {
            served += response.status == 200 && count(response.body, "data: {") == 4 &&
                      response.body.ends_with("data: [DONE]\n\n");
        }
        EXPECT_EQ(served, run.streams) << run.at_once << " at once: " << responses.back().status << " "
                                       << responses.back().error << " " << responses.back().body.substr(0, 300);
    }
    expect_recovered("HTTP/2 streams");
}

}  // namespace
}  // namespace morvel::testing
