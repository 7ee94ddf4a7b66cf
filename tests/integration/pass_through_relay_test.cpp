// Pass-through endpoints with relayStreams: an event-stream answer reaches the client as the
// upstream sends it, with the status, headers and bytes of the answer read whole; the upstream is
// read only as the client reads, a client that leaves ends the upstream transfer, a reload does not
// wait for the stream, and an upstream that breaks ends the client's answer as incomplete.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "support/chat_requests.hpp"
#include "support/client.hpp"
#include "mock_upstream.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

// Sends chat requests through a real proxy process to a mock upstream and compares what the client
// gets with what the upstream was told to send. Gates hold the upstream in mid-answer, so that
// order is proved by events and not by timing: a test opens the gate from the client's body
// callback or after a check, and the answer can finish only then. The fixture's tests run with
// HTTP/1.1 and with HTTP/2 on the client side. The model name picks the path through the proxy,
// "r" for the relay and "b" for the answer read whole.
constexpr const char* kChat = "/v1/chat/completions";
constexpr const char* kPass = "openai-pass-through";
constexpr const char* kRelay = R"(,"relayStreams":true)";

// One token per event, as model servers stream.
std::string token_events(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        // Event 0 carries the content "t0 é". The é takes two bytes in UTF-8, so cutting the
        // stream into small pieces also cuts inside a character.
        out += R"(data: {"id":"c","object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":"t)" +
               std::to_string(i) + R"( é"},"finish_reason":null}]})" + "\n\n";
    }
    return out + "data: [DONE]\n\n";
}

// Cuts by bytes, with no regard for events or characters: 10 bytes by 7 give pieces of 7 and 3.
// The size must be above zero or the loop would not advance; an empty text gives no pieces.
std::vector<std::string> split_every(const std::string& text, std::size_t size) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
    return pieces;
}

MockAnswer events(std::vector<std::string> chunks) {
    return {.headers = {{"Content-Type", "text/event-stream"}}, .chunks = std::move(chunks), .chunked = true};
}

// The stream one event per chunk, all but the first held back until `gate` opens.
MockAnswer held_after_first_event(const std::string& stream, std::shared_ptr<Gate> gate) {
    // The length of the first event, blank line included, serves as the piece size for the whole
    // stream. That gives one event per chunk while the indices have one digit, as with counts 2
    // and 3 here; the shorter [DONE] event is the last piece.
    MockAnswer answer = events(split_every(stream, stream.find("\n\n") + 2));
    answer.gate = std::move(gate);
    answer.gate_before = 1;
    return answer;
}

// Polls every 5 ms and asks once more after the loop, so a condition that comes true during the
// last sleep still counts. The condition runs at least twice and must bear being repeated.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = 3s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!condition() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return condition();
}

// Model "r" relays, model "b" reads whole; both on the same upstream.
class PassThroughRelay : public ::testing::TestWithParam<bool> {
protected:
    PassThroughRelay()
        : proxy(ProxyProcess::serving({{"AI_MORVEL_CONFIG",
                                        config_json({endpoint_json(upstream.url(kChat), kPass, "r", kRelay),
                                                     endpoint_json(upstream.url(kChat), kPass, "b")})}})) {}

    HttpRequest chat(const std::string& model) {
        // The test parameter picks the client's protocol: false is HTTP/1.1, true is HTTP/2.
        auto request = json_post(kChat, R"({"model":")" + model + R"(","stream":true})", GetParam());
        request.timeout = 20s;
        return request;
    }

    // Declared before the proxy because the proxy's configuration needs the upstream's address.
    // Members are destroyed in reverse, so the proxy also goes first.
    MockUpstream upstream;
    std::unique_ptr<ProxyProcess> proxy;
};

TEST_P(PassThroughRelay, EventsReachTheClientWhileTheUpstreamPauses) {
    const std::string stream = token_events(3);
    const auto gate = std::make_shared<Gate>();
    upstream.answer(held_after_first_event(stream, gate));
    auto request = chat("r");
    request.on_body = [&](std::string_view received) {
        // The callback gets the body received so far, so the test holds from the first blank line
        // on and the gate is opened again with later pieces. A proxy that read the answer whole
        // would pass nothing on, the gate would stay shut and the request would run into its
        // timeout.
        if (received.find("\n\n") != std::string_view::npos) gate->open();  // the rest only once the first is here
        return true;
    };
    const auto response = send_request(proxy->port(), request);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.body, stream);
}

TEST_P(PassThroughRelay, StatusHeadersAndBytesAreThoseOfTheWholeAnswer) {
    const std::string stream = token_events(4);
    // The piece sizes move the chunk borders into the middle of events and characters, which must
    // not change the bytes. The last two rows have content types that do not count as an event
    // stream, so they expect the path that reads the whole answer, with a length.
    const struct { const char* name; unsigned status; const char* content_type; std::size_t piece; bool relayed; } cases[] = {
        {"one piece", 200, "text/event-stream", stream.size(), true},
        {"every 7 bytes", 200, "text/event-stream", 7, true},
        {"every byte", 200, "text/event-stream", 1, true},
        {"an error status, parameters", 503, "text/event-stream; charset=utf-8", 64, true},
        {"not an event stream", 200, "application/json", 64, false},
        {"a control character does not count", 200, "text/event-stream\x01", 64, false},
    };
    for (const auto& c : cases) {
        upstream.answer({.status = c.status, .headers = {{"Content-Type", c.content_type}}, .chunks = split_every(stream, c.piece),
                         .chunked = true});
        // Both models get the same upstream answer, so the one read whole is the yardstick for the
        // relayed one.
        const auto whole = send_request(proxy->port(), chat("b"));
        const auto relayed = send_request(proxy->port(), chat("r"));
        EXPECT_EQ(relayed.error, "") << c.name;
        EXPECT_EQ(relayed.status, c.status) << c.name;
        EXPECT_EQ(relayed.status, whole.status) << c.name;
        EXPECT_EQ(relayed.header("content-type"), whole.header("content-type")) << c.name;
        EXPECT_EQ(relayed.body, whole.body) << c.name;
        EXPECT_EQ(relayed.body, stream) << c.name;
        // Only the framing tells them apart: a relayed answer has no length.
        EXPECT_EQ(relayed.header("content-length").has_value(), !c.relayed) << c.name;
    }
}

// An event-stream 204 or 304 is read whole as before: no body, no length, and the connection goes
// on with the next request.
TEST(PassThroughRelayBodiless, AnswersWithoutBodyAreNotRelayed) {
    MockUpstream upstream;
    const auto proxy = ProxyProcess::serving(
        {{"AI_MORVEL_CONFIG", config_json({endpoint_json(upstream.url(kChat), kPass, "r", kRelay)})}});
    // Written by hand so that two requests can go out back to back on one connection. The body
    // {"model":"r"} is the 13 bytes announced.
    const std::string request = std::string("POST ") + kChat +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: 13\r\n\r\n{\"model\":\"r\"}";
    for (const unsigned status : {204u, 304u}) {
        upstream.answer({.status = status, .headers = {{"Content-Type", "text/event-stream"}}, .chunks = {}});
        const std::string answer = raw_exchange(proxy->port(), request + request, false, 500ms);
        const std::string head = "HTTP/1.1 " + std::to_string(status);
        EXPECT_TRUE(answer.starts_with(head)) << answer;
        // The search starts at 1 to pass over the first answer's own status line. A second one
        // shows that the first answer ended cleanly, with no body awaited.
        EXPECT_NE(answer.find(head, 1), std::string::npos) << "no second answer\n" << answer;
        EXPECT_EQ(answer.find("Transfer-Encoding"), std::string::npos) << answer;
    }
}

TEST_P(PassThroughRelay, AReloadCompletesWhileARelayedStreamIsHeldOpen) {
    const std::string stream = token_events(2);
    const auto gate = std::make_shared<Gate>();
    upstream.answer(held_after_first_event(stream, gate));
    // Written by the streaming thread and read by the test's thread, hence atomic.
    std::atomic<bool> first_seen = false;
    auto request = chat("r");
    request.on_body = [&](std::string_view received) {
        first_seen = first_seen || received.find("\n\n") != std::string_view::npos;
        return true;
    };
    HttpResponse response;
    // The streamed request blocks until its answer ends, so it needs a thread of its own while the
    // reload is sent from this one.
    std::thread streaming([&] { response = send_request(proxy->port(), request); });
    ASSERT_TRUE(eventually([&] { return first_seen.load(); }));

    auto reload_request = json_post("/admin/reload", config_json({endpoint_json(upstream.url(kChat), kPass, "r", kRelay)}));
    // The gate is still shut here, so a reload that waited for the stream would run into these 3
    // seconds.
    reload_request.timeout = 3s;
    const auto reload = send_request(proxy->port(), reload_request);
    EXPECT_EQ(reload.body, R"({"reloaded":true})") << reload.error;
    gate->open();
    streaming.join();
    // The stream began under the configuration that has been replaced, and must still arrive to
    // its last byte.
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.body, stream);
}

TEST_P(PassThroughRelay, AClientThatLeavesEndsTheUpstreamTransferWithinASecond) {
    const std::string stream = token_events(2);
    const auto gate = std::make_shared<Gate>();
    upstream.answer(held_after_first_event(stream, gate));
    auto request = chat("r");
    // Returning false makes the client leave, here as soon as one whole event has arrived.
    request.on_body = [](std::string_view received) { return received.find("\n\n") == std::string_view::npos; };
    const auto response = send_request(proxy->port(), request);
    const auto left = std::chrono::steady_clock::now();
    // The gate holds back the rest, so exactly the first event can have been received.
    EXPECT_EQ(response.body, stream.substr(0, stream.find("\n\n") + 2));
    EXPECT_TRUE(eventually([&] { return upstream.cut_short() == 1; }, 1s)) << "the upstream transfer outlived the client";
    EXPECT_LT(std::chrono::steady_clock::now() - left, 1s);
    // Opened only after the checks: sooner, the transfer could end by being finished and not
    // because the client left.
    gate->open();
}

TEST_P(PassThroughRelay, AnUpstreamThatBreaksEndsTheAnswerIncomplete) {
    const std::string stream = token_events(2);
    for (const bool reset : {false, true}) {
        // Pieces of 40 bytes do not line up with the events, so the break is not tied to a tidy
        // event border.
        MockAnswer answer = events(split_every(stream, 40));
        answer.close_abruptly = true;
        answer.reset = reset;
        upstream.answer(answer);
        const auto response = send_request(proxy->port(), chat("r"));
        EXPECT_FALSE(response.error.empty()) << "reset " << reset << ": the answer must not look complete";
        // How much gets through before the break is not fixed, but it must be the beginning of the
        // stream, with nothing added or altered.
        EXPECT_TRUE(stream.starts_with(response.body)) << response.body;
        EXPECT_TRUE(proxy->wait_for_stdout_containing("morvel_proxy::trace: response failed classification=Error: "))
            << "reset " << reset;
        // A complete answer through the same proxy shows that the break harmed only its own
        // exchange.
        upstream.answer(events({stream}));
        EXPECT_EQ(send_request(proxy->port(), chat("r")).status, 200) << "the service goes on";
    }
}

TEST_P(PassThroughRelay, MemoryStaysBoundedWhileAClientReadsALargeStreamSlowly) {
    // Freed memory waits in AddressSanitizer's quarantine (256 MiB by default) before it is reused:
    // a small one lets resident memory show what is held.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    // The variable must be in the environment when the process starts, so this test runs its own
    // proxy beside the fixture's. Inherited options are kept and the quarantine size is appended
    // after a colon.
    const auto slow_proxy = ProxyProcess::serving(
        {{"AI_MORVEL_CONFIG", config_json({endpoint_json(upstream.url(kChat), kPass, "r", kRelay)})},
         {"ASAN_OPTIONS", std::string(inherited != nullptr ? inherited : "") + ":quarantine_size_mb=8"}});
    // 96 MiB of events, which read whole would take far more than the bound; the client takes about
    // 1 MiB each 10 ms.
    const std::string event = "data: " + std::string(64 * 1024 - 8, 'x') + "\n\n";
    MockAnswer answer = events({event});
    answer.repeat = 1536;
    upstream.answer(answer);
    const long rss_at_start = slow_proxy->figures().rss_kib;
    std::size_t paced = 0;
    auto request = chat("r");
    request.timeout = 60s;
    request.on_body = [&](std::string_view body) {
        // Sleeping in the callback stops the client's reading, so the pressure has to travel back
        // through the proxy to the upstream. With about 96 such pauses the transfer lasts around a
        // second or more.
        if (body.size() - paced > (1u << 20)) {
            paced = body.size();
            std::this_thread::sleep_for(10ms);
        }
        return true;
    };
    const auto response = send_request(slow_proxy->port(), request);
    // The peak, not the current figure, is read, since memory already given back by the end must
    // count too.
    const long peak = slow_proxy->figures().peak_rss_kib;
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.body.size(), event.size() * 1536);
    // Both figures are in KiB, so the bound on growth is 48 MiB, half of the stream.
    EXPECT_LT(peak - rss_at_start, 48 * 1024) << "peak VmHWM " << peak << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Protocols, PassThroughRelay, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Http2" : "Http1"; });

}  // namespace
}  // namespace morvel::testing
