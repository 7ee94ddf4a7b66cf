/*
 * Drives the upstream client against a mock HTTP server on loopback and checks both what arrives
 * there and what comes back. The fixture runs one io_context on its own thread as the client's
 * only worker; run() sends a coroutine there and blocks the test thread for its result. The mock
 * picks its answer by path and counts requests, connections and cut-off transfers. Later tests
 * rebuild the client under changed proxy variables, go through send_upstream, or let a child
 * process die from a request sent on the wrong thread.
 */
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "mock_upstream.hpp"
#include "tls_upstream.hpp"
#include "upstream/client.hpp"
#include "upstream/send_upstream.hpp"

namespace morvel::upstream {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::MockAnswer;
using testing::MockUpstream;
using testing::RecordedRequest;

// Has to be far larger than the socket buffers on both sides, or the mock could send it all
// without a reader.
constexpr std::size_t big_body_size = 64 * 1024 * 1024;

// The answers the client is tried against, by path:
//   /go?status=S&to=L  status S with Location L
//   /interim           100 and 103 interim answers, then 200 "final"
//   /sloppy            200 "sloppy" with a head as only lenient readers take it (LF line ends, no
//                      reason, a control character, both Content-Length and chunked coding)
//   /until-close       200 "until the end", delimited by closing the connection
//   /then-close        200 "done" with a length, then closes the connection without a word
//   /redirect          307 to itself, forever
//   /moved             307 to /echo
//   /chunks            chunked "alpha", "beta", "gamma" with pauses between them
//   /hold              chunked "first", then holds the connection until the peer closes it
//   /close-mid-body    promises 1000 bytes, sends a few, closes
//   /big               big_body_size bytes, as fast as the client takes them
//   anything else      200 echoing the request body, with two X-Mock fields
MockAnswer answer_by_path(const RecordedRequest& request) {
    const std::string_view target = request.target;
    if (target.starts_with("/go?status=")) {
        // "/go?status=" is 11 characters long, so in "/go?status=307&to=/echo" the mark is at 14
        // and the status is the 3 characters before it. The search stops at the first "&to=", so a
        // target that is itself a /go address keeps its own.
        const auto to = target.find("&to=");
        return {.status = static_cast<unsigned>(std::stoul(std::string(target.substr(11, to - 11)))),
                .headers = {{"Location", std::string(target.substr(to + 4))}}};
    }
    if (target == "/interim") {
        // The two interim heads and the final one are written out in one string; length 5 is that
        // of "final".
        return {.chunks = {"final"},
                .raw_head = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
                            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"};
    }
    if (target == "/sloppy") {
        // The chunk size 6 fits "sloppy" while the length 99 does not, so only a reader that lets
        // the chunked coding win gets the right body.
        return {.chunks = {"6\r\nsloppy\r\n0\r\n\r\n"},
                .raw_head = "HTTP/1.1 200\nContent-Length: 99\nX-Odd: a\x01b\nTransfer-Encoding: chunked\n\n"};
    }
    if (target == "/until-close") {
        return {.headers = {{"Content-Type", "text/plain"}}, .chunks = {"until the end"}, .close_abruptly = true};
    }
    // The length 4 is that of "done", so the answer is complete before the connection closes,
    // unlike /close-mid-body, which announces 1000 and sends 7.
    if (target == "/then-close") return {.chunks = {"done"}, .close_abruptly = true, .announced_length = 4};
    if (target == "/redirect") return {.status = 307, .headers = {{"Location", "/redirect"}}};
    if (target == "/moved") return {.status = 307, .headers = {{"Location", "/echo"}}};
    if (target == "/chunks") {
        return {.chunks = {"alpha", "beta", "gamma"}, .chunked = true, .pause = 30ms, .first_chunk_at_once = true};
    }
    if (target == "/hold") {
        // The gate never opens: the second chunk waits for the peer to close.
        return {.chunks = {"first", "never"}, .chunked = true, .gate = std::make_shared<Gate>(), .gate_before = 1};
    }
    if (target == "/close-mid-body") return {.chunks = {"partial"}, .close_abruptly = true, .announced_length = 1000};
    if (target == "/big") {
        constexpr std::size_t piece = 64 * 1024;
        // 64 MiB in pieces of 64 KiB makes 1024 repeats of one string, so the answer itself stays
        // small in memory.
        return {.chunks = {std::string(piece, 'x')}, .repeat = big_body_size / piece};
    }
    // The same field name twice with different values lets a test see whether both survive and in
    // which order.
    return {.headers = {{"Content-Type", "application/json"}, {"X-Mock", "1"}, {"X-Mock", "2"}}, .chunks = {request.body}};
}

// Runs coroutines on one worker: an io_context run by one thread, as each of the service's is.
class UpstreamClientTest : public ::testing::Test {
protected:
    UpstreamClientTest() { mock_.answer_with(answer_by_path); }

    // The guard has to go first: as long as it holds the context, run() does not return and the
    // join would block forever.
    ~UpstreamClientTest() override {
        work_.reset();
        thread_.join();
    }

    // Starts the task on the worker thread and blocks the calling one until it is done. It must
    // not be called from the worker itself, which would then wait for its own work. An exception
    // from the task comes out of get().
    template <typename T>
    T run(asio::awaitable<T> task) {
        auto result = asio::co_spawn(io_, std::move(task), asio::use_future);
        if (result.wait_for(60s) != std::future_status::ready) {
            std::cerr << "upstream client test did not finish in time\n";
            // Ends the process instead of failing the test: an unfinished coroutine may still
            // refer to the test's locals, and the destructor's join might not return.
            std::abort();
        }
        return result.get();
    }

    // Polls `condition` until it holds or a few seconds have passed.
    static bool eventually(const auto& condition) {
        // Only the sleeps here count, for at most 1000 rounds; a condition that sleeps itself
        // makes the real wait longer. It is tried once more after the last sleep.
        for (auto waited = 0ms; waited < 10s; waited += 10ms) {
            if (condition()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return condition();
    }

    static asio::awaitable<void> sleep(std::chrono::milliseconds duration) {
        // Waits on the coroutine's own executor, so the worker goes on serving transfers
        // meanwhile; a thread sleep would stop them all.
        asio::steady_timer timer(co_await asio::this_coro::executor, duration);
        co_await timer.async_wait(asio::use_awaitable);
    }

    Request post(std::string_view path, std::string body) const {
        // Marked as a JSON body and without a key.
        return Request{mock_.url(path), std::move(body), true, std::nullopt};
    }

    // Sends and reads the whole body; the failure of either step as text.
    asio::awaitable<std::expected<std::pair<unsigned, std::string>, std::string>> exchange(Request request) {
        // The request is a by-value parameter and lives in the coroutine's frame, so callers may
        // pass a temporary.
        auto response = co_await client_->send(std::move(request));
        if (!response) co_return std::unexpected(response.error());
        // `response` stays in the frame during the read and owns the body being read.
        auto body = co_await response->body->read_all();
        if (!body) co_return std::unexpected(body.error());
        co_return std::pair(response->status, std::move(*body));
    }

    asio::io_context io_{1};
    // Declared between the context and the thread: were the guard made after the thread, run()
    // could find no work and return at once.
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::thread thread_{[this] { io_.run(); }};
    // The list names the executors that requests may be sent from, here the single worker.
    std::shared_ptr<Client> client_ = make_client(std::vector<asio::any_io_executor>{io_.get_executor()}).value();
    MockUpstream mock_;
};

TEST_F(UpstreamClientTest, SendsExactlyTheHeadAndBodyItWasGiven) {
    struct Case {
        bool json_body;
        std::optional<std::string> key;
        std::optional<std::string> content_type;
        std::optional<std::string> authorization;
    };
    // The big body would make curl ask for "Expect: 100-continue" on its own.
    const std::string big_body(2 * 1024 * 1024, 'b');
    // The JSON flag alone decides the content type. In the last case the key's leading space, tab
    // and non-ASCII bytes go out unchanged, so two spaces follow "Bearer".
    for (const Case& c : {Case{true, "sk-1", "application/json", "Bearer sk-1"},
                          Case{false, std::nullopt, std::nullopt, std::nullopt},
                          Case{true, "", "application/json", std::nullopt},
                          Case{false, " k \xc3\xa9\tz", std::nullopt, "Bearer  k \xc3\xa9\tz"}}) {
        // The mock keeps the requests of earlier cases, so the check below counts from here.
        const auto before = mock_.requests().size();
        const auto result = run(exchange({mock_.url("/v1/chat/completions"), big_body, c.json_body, c.key}));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->first, 200u);
        EXPECT_EQ(result->second, big_body);

        const auto requests = mock_.requests();
        ASSERT_EQ(requests.size(), before + 1);
        const auto& request = requests.back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/v1/chat/completions");
        EXPECT_EQ(request.body, big_body);
        EXPECT_EQ(request.header("accept"), "*/*");
        EXPECT_EQ(request.header("content-type"), c.content_type);
        EXPECT_EQ(request.header("authorization"), c.authorization);
        std::set<std::string> names;
        for (const auto& field : request.headers) names.insert(field.first);
        std::set<std::string> expected{"host", "accept", "content-length"};
        if (c.content_type) expected.insert("content-type");
        if (c.authorization) expected.insert("authorization");
        // The names are compared as a whole set, so a field the client added by itself would fail
        // the test.
        EXPECT_EQ(names, expected);  // no Accept-Encoding, Expect or User-Agent
    }
}

TEST_F(UpstreamClientTest, AnswerCarriesStatusAndHeadersInOrder) {
    // The closure holding the captures is a temporary of this full expression and so lives until
    // run() returns; the coroutine reads through it until then.
    const auto response = run([&]() -> asio::awaitable<std::expected<Response, std::string>> {
        auto request = post("/echo", "{}");
        co_return co_await client_->send(std::move(request));
    }());
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200u);
    std::vector<std::string> mock_values;
    for (const auto& [name, value] : response->headers.fields()) {
        // This exact comparison needs the name in the case it was sent in, whereas find() below
        // matches "Content-Type" by a lower-case name.
        if (name == "X-Mock") mock_values.push_back(value);
    }
    EXPECT_EQ(mock_values, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(response->headers.find("content-type"), "application/json");
}

TEST_F(UpstreamClientTest, SequentialRequestsReuseOneConnection) {
    for (int i = 0; i < 3; ++i) {
        // The body is read to its end before the next round starts, which leaves the connection
        // free to be used again.
        const auto result = run(exchange({mock_.url("/echo"), "x", true, std::nullopt}));
        ASSERT_TRUE(result) << result.error();
    }
    EXPECT_EQ(mock_.connections(), 1);
}

TEST_F(UpstreamClientTest, FollowsA307WithTheSameBodyAndKeepsOnlyTheFinalHead) {
    const auto response = run([&]() -> asio::awaitable<std::expected<Response, std::string>> {
        auto request = post("/moved", "payload");
        co_return co_await client_->send(std::move(request));
    }());
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200u);
    // The Location field belonged to the 307 answer, so finding it here would mean that heads were
    // merged.
    EXPECT_FALSE(response->headers.find("location"));
    const auto requests = mock_.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Entry 0 is the request to /moved and entry 1 the one the redirect led to; method and body
    // have to be repeated unchanged.
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/echo");
    EXPECT_EQ(requests[1].body, "payload");
}

TEST_F(UpstreamClientTest, RedirectChainLongerThanTenFails) {
    const auto result = run(exchange({mock_.url("/redirect"), "{}", true, std::nullopt}));
    ASSERT_FALSE(result);
    // With /redirect pointing at itself, the chain ends only by the limit.
    EXPECT_EQ(result.error(), "error following redirect for url (" + mock_.url("/redirect") + ")");
    EXPECT_EQ(mock_.requests().size(), 11u);  // the request and ten redirects
}

TEST_F(UpstreamClientTest, RedirectsTurnAPostIntoAGetOnlyAfter301To303) {
    const struct {
        int status;
        std::string method;
        std::string body;
    } cases[] = {{301, "GET", ""}, {302, "GET", ""}, {303, "GET", ""}, {307, "POST", "payload"}, {308, "POST", "payload"}};
    for (const auto& c : cases) {
        // Each case adds two requests: the one answered with the redirect and the one that follows
        // it.
        const auto before = mock_.requests().size();
        const auto result = run(exchange(post("/go?status=" + std::to_string(c.status) + "&to=/echo", "payload")));
        ASSERT_TRUE(result) << result.error();
        // /echo returns the body it received, so an empty result shows that the payload was
        // dropped along with the POST.
        EXPECT_EQ(result->second, c.body) << c.status;
        const auto requests = mock_.requests();
        ASSERT_EQ(requests.size(), before + 2) << c.status;
        EXPECT_EQ(requests.back().method, c.method) << c.status;
        EXPECT_EQ(requests.back().body, c.body) << c.status;
        EXPECT_EQ(requests.back().header("content-type"), "application/json") << c.status;
        // The GET after 301 to 303 has no length field at all, not a length of 0, although the
        // content type is still sent.
        EXPECT_EQ(requests.back().header("content-length").has_value(), c.method == "POST") << c.status;
    }
}

TEST_F(UpstreamClientTest, BearerKeyFollowsRedirectsOnlyWithinItsOrigin) {
    // Same host but another port, which makes it a different origin.
    MockUpstream other;
    other.answer_with(answer_by_path);
    // Starts at mock_ with a key and returns the authorization of the last request that `target`
    // saw; `target` therefore has to be the server where the chain ends.
    const auto authorization_at_the_end = [&](MockUpstream& target, const std::string& to) {
        auto result = run(exchange({mock_.url("/go?status=307&to=" + to), "{}", true, "sk-1"}));
        EXPECT_TRUE(result) << result.error();
        return target.requests().back().header("authorization");
    };
    EXPECT_EQ(authorization_at_the_end(mock_, "/echo"), "Bearer sk-1");
    EXPECT_EQ(authorization_at_the_end(other, other.url("/echo")), std::nullopt);
    // Back at the first origin after a stop elsewhere, the key goes along again.
    EXPECT_EQ(authorization_at_the_end(mock_, other.url("/go?status=307&to=" + mock_.url("/echo"))), "Bearer sk-1");
}

TEST_F(UpstreamClientTest, RedirectToAnAddressWithCredentialsContinuesOverTheGeneralClient) {
    const std::string to = "http://user:pw@127.0.0.1:" + mock_.url("").substr(17) + "/echo";
    // Both kinds of redirect are tried, as the hand-over to the general client must keep the POST
    // after 307 and turn it into a GET after 302.
    for (const auto& [status, method] : {std::pair{307, "POST"}, std::pair{302, "GET"}}) {
        const auto result = run(exchange(post("/go?status=" + std::to_string(status) + "&to=" + to, "payload")));
        ASSERT_TRUE(result) << result.error();
        const auto last = mock_.requests().back();
        EXPECT_EQ(last.method, method);
        // These credentials come from the redirect's address; the request itself was given no key.
        EXPECT_EQ(last.header("authorization"), "Basic dXNlcjpwdw==");
    }
    // The general client goes on counting: the chain may still not pass ten redirects.
    const auto endless = run(exchange(post("/go?status=307&to=" + to.substr(0, to.size() - 5) + "/redirect", "{}")));
    ASSERT_FALSE(endless);
    // The error names the address first asked for, not the /redirect address where the chain was
    // when it hit the limit.
    EXPECT_TRUE(endless.error().starts_with("error following redirect for url (" + mock_.url("/go?status=307")))
        << endless.error();
}

// Reads a body as a streamed answer does: every chunk at hand, then one waited for.
asio::awaitable<std::expected<std::string, std::string>> read_taking_what_is_at_hand(Body& body) {
    std::string all;
    for (;;) {
        // Chunks at hand are used up before the coroutine suspends. After the next line `ready`
        // holds a value either way, so it can be dereferenced.
        std::optional<ChunkResult> ready = body.take_ready();
        if (!ready) ready = co_await body.next();
        const ChunkResult& chunk = *ready;
        // A failure discards what was read so far; a caller never gets a partial text as if it
        // were whole.
        if (!chunk) co_return std::unexpected(chunk.error());
        if (chunk->end) co_return all;
        all += chunk->bytes;
    }
}

TEST_F(UpstreamClientTest, AnswersOfEveryFramingAreReadWhole) {
    // Credentials in an address send it over the general client, so /chunks is read through both
    // implementations.
    const std::string with_credentials = "http://user:pw@127.0.0.1:" + mock_.url("").substr(17);  // the general client
    for (const auto& [url, body] : {std::pair{mock_.url("/interim"), "final"},
                                    std::pair{mock_.url("/until-close"), "until the end"},
                                    std::pair{mock_.url("/chunks"), "alphabetagamma"},
                                    std::pair{mock_.url("/sloppy"), "sloppy"},
                                    std::pair{with_credentials + "/chunks", "alphabetagamma"}}) {
        // Each address is requested twice, read first in one call and then chunk by chunk, since
        // the two ways could differ in how they see the end.
        const auto result = run(exchange({url, "{}", true, std::nullopt}));
        ASSERT_TRUE(result) << url << ": " << result.error();
        EXPECT_EQ(result->first, 200u) << url;
        EXPECT_EQ(result->second, body) << url;

        const auto taken = run([&]() -> asio::awaitable<std::expected<std::string, std::string>> {
            Request request{url, "{}", true, std::nullopt};
            auto response = co_await client_->send(std::move(request));
            if (!response) co_return std::unexpected(response.error());
            // The reader takes the body by reference, and `response`, which owns it, stays in this
            // frame until the read is over.
            co_return co_await read_taking_what_is_at_hand(*response->body);
        }());
        ASSERT_TRUE(taken) << url << ": " << taken.error();
        EXPECT_EQ(*taken, body) << url;
    }
}

TEST_F(UpstreamClientTest, PooledConnectionClosedByTheUpstreamIsReplaced) {
    for (int i = 0; i < 3; ++i) {
        // The mock closes after each complete answer without announcing it, so the next round
        // meets a connection the client could still take for open.
        const auto result = run(exchange(post("/then-close", "{}")));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->second, "done");
    }
    EXPECT_EQ(mock_.requests().size(), 3u);  // nothing was sent twice to an open connection
    // One connection per request: the closed one was given up, and its request went out over a new
    // one.
    EXPECT_EQ(mock_.connections(), 3);
}

TEST_F(UpstreamClientTest, UnreachableUpstreamFailsBeforeTheHead) {
    // No one listens on this port, so the connection is refused and the failure comes from send()
    // rather than from the body.
    const std::string url = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/v1/chat/completions";
    const auto result = run(exchange({url, "{}", true, "secret-key"}));
    ASSERT_FALSE(result);
    // The whole text is compared, which also shows that the key given above is not part of the
    // message.
    EXPECT_EQ(result.error(), "error sending request for url (" + url + ")");
}

TEST_F(UpstreamClientTest, RequestsThatCannotBeBuiltFailWithoutAConnection) {
    const std::string good = mock_.url("/v1/chat/completions");
    // The message names the address only if it could be parsed: the first four have none, while
    // the FTP address and those with a bad key do. The key with a NUL is built with its length of
    // 8, because a plain literal would end at the third character.
    const struct {
        std::string url;
        std::optional<std::string> key;
        std::string error;
    } cases[] = {
        {"localhost/v1/chat/completions", std::nullopt, "builder error"},
        {"127.0.0.1:1/v1", std::nullopt, "builder error"},
        {"", std::nullopt, "builder error"},
        {"http://", std::nullopt, "builder error"},
        {"ftp://127.0.0.1/x", std::nullopt, "builder error for url (ftp://127.0.0.1/x)"},
        {good, "line\nbreak", "builder error for url (" + good + ")"},
        {good, "carriage\rreturn", "builder error for url (" + good + ")"},
        {good, std::string("nul\0byte", 8), "builder error for url (" + good + ")"},
        {good, "bell\x07", "builder error for url (" + good + ")"},
        {good, "delete\x7f", "builder error for url (" + good + ")"},
    };
    for (const auto& c : cases) {
        const auto result = run(exchange({c.url, "{}", true, c.key}));
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error(), c.error) << c.url;
    }
    // No case got as far as connecting, even those whose address is the mock's own.
    EXPECT_EQ(mock_.connections(), 0);
}

TEST_F(UpstreamClientTest, NamedHostIsResolved) {
    const std::string port = mock_.url("").substr(17);
    const auto result = run(exchange({"http://localhost:" + port + "/echo", "by name", true, std::nullopt}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->second, "by name");
    // The host field keeps the name as written and not the address it resolved to.
    EXPECT_EQ(mock_.requests().back().header("host"), "localhost:" + port);
}

TEST_F(UpstreamClientTest, StreamsChunksInOrderToASlowConsumer) {
    const auto chunks = run([&]() -> asio::awaitable<std::vector<std::string>> {
        auto request = post("/chunks", "{}");
        auto response = co_await client_->send(std::move(request));
        EXPECT_TRUE(response) << response.error();
        std::vector<std::string> received;
        for (;;) {
            // Waiting 50 ms before each read against the mock's pauses of 30 ms lets chunks pile
            // up, so some may arrive joined. The checks below therefore compare the joined text
            // and ask only for at least two pieces.
            co_await sleep(50ms);
            auto chunk = co_await response->body->next();
            EXPECT_TRUE(chunk) << chunk.error();
            // Leaves the loop on a failed chunk too, before its bytes are touched.
            if (!chunk || chunk->end) break;
            received.push_back(std::move(chunk->bytes));
        }
        co_return received;
    }());
    std::string joined;
    for (const auto& chunk : chunks) joined += chunk;
    EXPECT_EQ(joined, "alphabetagamma");
    EXPECT_GE(chunks.size(), 2u);
}

TEST_F(UpstreamClientTest, PausesTheUpstreamWhileTheConsumerIsBehind) {
    // Only the head is awaited here; the response with its unread body stays in the test's hands,
    // which keeps the transfer open.
    auto response = run([&]() -> asio::awaitable<std::expected<Response, std::string>> {
        auto request = post("/big", "{}");
        co_return co_await client_->send(std::move(request));
    }());
    ASSERT_TRUE(response) << response.error();
    // Nothing is read: once the socket buffers are full the upstream can send no more.
    std::size_t last = 0;
    // Settled means three equal readings: the previous round's, this one's and another 200 ms
    // later. `last` starts at 0 and a count of 0 does not pass, so at least two rounds are needed.
    ASSERT_TRUE(eventually([&] {
        const std::size_t now = mock_.body_bytes_sent();
        std::this_thread::sleep_for(200ms);
        const bool settled = now > 0 && now == last && now == mock_.body_bytes_sent();
        last = now;
        return settled;
    }));
    // Half the size, 32 MiB, leaves ample room for what the buffers hold while still proving that
    // the sender was stopped.
    EXPECT_LT(last, big_body_size / 2);

    // Reading now has to set the transfer going again and deliver the full 64 MiB, so the pause
    // lost nothing.
    const auto size = run([&]() -> asio::awaitable<std::size_t> {
        auto body = co_await response->body->read_all();
        EXPECT_TRUE(body) << body.error();
        co_return body ? body->size() : 0;
    }());
    EXPECT_EQ(size, big_body_size);
}

TEST_F(UpstreamClientTest, DroppingTheBodyClosesTheUpstreamConnection) {
    // `response` is a local of the coroutine, so the unfinished body is destroyed on the worker
    // thread when the coroutine ends.
    run([&]() -> asio::awaitable<void> {
        auto request = post("/hold", "{}");
        auto response = co_await client_->send(std::move(request));
        EXPECT_TRUE(response) << response.error();
        auto first = co_await response->body->next();
        EXPECT_TRUE(first && !first->end && first->bytes == "first");
        // take_ready must report nothing here without ending the body or waiting for the held
        // chunk.
        EXPECT_FALSE(response->body->take_ready().has_value());  // nothing at hand while the upstream holds
    }());
    // The mock notices the close in its own time, hence the polling.
    EXPECT_TRUE(eventually([&] { return mock_.cut_short() == 1; }));

    const auto result = run(exchange({mock_.url("/echo"), "again", true, std::nullopt}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(mock_.connections(), 2);  // the dropped connection went back to no pool
}

TEST_F(UpstreamClientTest, DroppingTheResponseBeforeReadingClosesTheConnection) {
    // Unlike in the test above, the body is not touched at all before it is dropped.
    run([&]() -> asio::awaitable<void> {
        auto request = post("/hold", "{}");
        auto response = co_await client_->send(std::move(request));
        EXPECT_TRUE(response) << response.error();
    }());
    EXPECT_TRUE(eventually([&] { return mock_.cut_short() == 1; }));
}

TEST_F(UpstreamClientTest, UpstreamClosingMidBodyFailsTheBody) {
    const auto result = run(exchange({mock_.url("/close-mid-body"), "{}", true, std::nullopt}));
    // Only 7 of the 1000 announced bytes arrive. The head was fine, so send() succeeds and the
    // failure comes from reading the body, with a message of its own.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "error decoding response body for url (" + mock_.url("/close-mid-body") + ")");
}

TEST_F(UpstreamClientTest, ManyConcurrentTransfersComplete) {
    constexpr int count = 200;
    std::vector<std::future<std::expected<std::pair<unsigned, std::string>, std::string>>> results;
    for (int i = 0; i < count; ++i) {
        // The transfers are queued on the worker without waiting for one another, and each carries
        // its own number as body, so an answer given to the wrong request would show.
        results.push_back(asio::co_spawn(io_,
                                         exchange({mock_.url("/echo"), "body " + std::to_string(i), true, "k"}),
                                         asio::use_future));
    }
    for (int i = 0; i < count; ++i) {
        // Waits with a limit instead of going straight to get(), which would block for good on a
        // transfer that hangs.
        ASSERT_EQ(results[i].wait_for(60s), std::future_status::ready);
        const auto result = results[i].get();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->second, "body " + std::to_string(i));
    }
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnvironment {
public:
    // A null value removes the variable.
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        // The old value is copied before the change below, since the pointer from getenv may not
        // outlive it.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        // Goes backwards so that a name set twice ends at its first saved value: the proxy test
        // clears NO_PROXY and later sets it, and undoing in order would leave it cleared.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1) : ::unsetenv(it->first.c_str());
        }
    }

private:
    // No value in the second part means the variable was not set before, so restoring removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UpstreamClientTest, UpperCaseHttpProxyIsHonoured) {
    ScopedEnvironment environment;
    environment.set("HTTP_PROXY", mock_.url("").c_str());
    // These could name another proxy or exempt the address from it, so a developer's own settings
    // must not leak in.
    for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"}) environment.set(name, nullptr);
    // The fixture made its client before the variables were set, so a new one is built under them.
    client_ = make_client(std::vector<asio::any_io_executor>{io_.get_executor()}).value();

    const auto result = run(exchange({"http://127.0.0.2:9/v1/chat/completions", "via proxy", true, std::nullopt}));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->second, "via proxy");
    // A request to a proxy carries the full address as its target; that the mock saw it shows it
    // went there and not to 127.0.0.2.
    EXPECT_EQ(mock_.requests().back().target, "http://127.0.0.2:9/v1/chat/completions");

    // NO_PROXY still applies to the explicit proxy: the request goes straight to a closed port.
    environment.set("NO_PROXY", "127.0.0.2");
    // The client is the same as before, although NO_PROXY was set only after it was built; the
    // variable has to be heeded at this point.
    const auto direct = run(exchange({"http://127.0.0.2:9/v1/chat/completions", "direct", true, std::nullopt}));
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error(), "error sending request for url (http://127.0.0.2:9/v1/chat/completions)");
}

TEST_F(UpstreamClientTest, HttpsUpstreamOfAPrivateRootFailsVerification) {
    ScopedEnvironment environment;
    // With a proxy set in the environment the request might not reach the local TLS server at all.
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) environment.set(name, nullptr);
    client_ = make_client(std::vector<asio::any_io_executor>{io_.get_executor()}).value();
    test::TlsUpstream upstream;
    const std::string url = upstream.url("/v1/chat/completions");
    const auto result = run(exchange({url, "{}", true, std::nullopt}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "error sending request for url (" + url + ")");
    // The client broke off during the handshake, so the server completed none and the request was
    // not sent.
    EXPECT_EQ(upstream.handshakes(), 0);
}

TEST_F(UpstreamClientTest, SendUpstreamReportsFailuresAsUpstreamErrors) {
    const std::string url = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/v1/chat/completions";
    // An empty result means that the send went through, which the assertion after it treats as a
    // failure.
    const auto error = run([&]() -> asio::awaitable<std::optional<chat::ProxyError>> {
        std::string body = "{}";
        auto response = co_await send_upstream(*client_, url, std::move(body), true, std::nullopt);
        if (response) co_return std::nullopt;
        co_return response.error();
    }());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, chat::ProxyError::Kind::Upstream);
    // The client's own message is kept whole behind the prefix.
    EXPECT_EQ(error->display(), "upstream HTTP error: error sending request for url (" + url + ")");

    const auto answered = run([&]() -> asio::awaitable<std::string> {
        std::string raw = "raw";
        auto response = co_await send_upstream(*client_, mock_.url("/echo"), std::move(raw), false, "");
        if (!response) co_return response.error().text;
        auto body = co_await response->body->read_all();
        co_return body.value_or(body.error());
    }());
    EXPECT_EQ(answered, "raw");
    // The JSON flag was false for this request, so no content type may be sent.
    EXPECT_FALSE(mock_.requests().back().header("content-type"));
}

// Each worker's io_context is run by one thread: a request sent from a second thread of a worker,
// or from an io_context that is no worker's, ends the process instead of sharing the worker's
// pools and transfers between threads.
TEST(UpstreamWorkers, RequestFromASecondThreadOrFromNoWorkerEndsTheProcess) {
    // This style runs the test binary afresh for the child instead of continuing from a fork,
    // which matters for code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Sends one request, to a closed port, from `context` run by this thread or by a new one.
    const auto send_from = [](asio::io_context& context, Client& client, bool new_thread) {
        // Nothing listens on the port, so a permitted request ends quickly in an error; the test
        // cares only about who sends it.
        const std::string url = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/";
        // Only queues the request: it starts on whichever thread runs the context below.
        auto sent = asio::co_spawn(context, client.send({url, "{}", true, std::nullopt}), asio::use_future);
        if (new_thread) {
            std::thread([&] { context.run(); }).join();
        } else {
            context.run();
        }
        // run() leaves the context stopped once it is out of work, and without a restart the next
        // call's run() would return at once and leave its future unfulfilled.
        context.restart();
        return sent.get().has_value();
    };
    // The client knows this one context as its worker; requests from another context count as
    // coming from outside.
    const auto client_of = [](asio::io_context& worker) {
        return make_client(std::vector<asio::any_io_executor>{worker.get_executor()}).value();
    };
    // The statement runs in a child process and the expected text is looked for on its standard
    // error, so the logger is pointed there first. The first request fails on the closed port but
    // is allowed, and returns false; that leads to the second, sent from a new thread, which has
    // to end the process.
    EXPECT_DEATH(
        {
            spdlog::set_default_logger(spdlog::stderr_logger_st("rule"));
            asio::io_context worker(1);
            const auto client = client_of(worker);
            if (!send_from(worker, *client, false)) send_from(worker, *client, true);  // its thread, then another
        },
        "upstream request from a second thread of one worker: each worker's io_context must be run by one thread");
    // `other` is a running context like the worker but was not given to make_client, so the very
    // first request from it must end the process, even on the same thread.
    EXPECT_DEATH(
        {
            spdlog::set_default_logger(spdlog::stderr_logger_st("rule"));
            asio::io_context worker(1);
            asio::io_context other(1);
            const auto client = client_of(worker);
            send_from(other, *client, false);
        },
        "upstream request from outside the workers");
}

}  // namespace
}  // namespace morvel::upstream
