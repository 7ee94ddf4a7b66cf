// Chat completions through pass-through endpoints, end to end: the exact request the upstream
// receives, the tools policy, the relay of upstream answers and failures, pooled connections, and
// a reload that waits for the request in flight.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "support/chat_requests.hpp"
#include "support/client.hpp"
#include "mock_upstream.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

// Starts a real proxy process for each case or scenario, with its catalogue given as JSON in
// AI_MORVEL_CONFIG, and checks both ends of an exchange: what a mock upstream recorded and what
// the client got back. The table-driven tests share one mock across several proxies, so they look
// at the last recorded request or compare with a count taken beforehand. The two reload tests keep
// an upstream answer incomplete behind a gate while other threads send a reload and further chats.
// Their threads can finish normally only once the gate is open, so the checks on the blocked state
// come first, then the opening, then the joins.
constexpr const char* kChat = "/v1/chat/completions";
constexpr const char* kPass = "openai-pass-through";
constexpr const char* kTextPlain = "text/plain; charset=utf-8";

// A client request carrying tools, tool calls, a tool result, content parts and keys the service
// does not know, at every level.
constexpr const char* kToolConversation =
    R"({"temperature":0.5,"stream":true,"model":"m","tool_choice":{"type":"function","function":{"name":"f"}},)"
    R"("tools":[{"type":"function","function":{"name":"f","parameters":{"z":1,"a":[1.5,"x"]}}}],"messages":[)"
    R"({"role":"user","content":[{"type":"text","text":"hi"}],"extra":1},)"
    R"({"role":"assistant","tool_calls":[{"id":"c1","function":{"name":"f","arguments":"{\"a\":1}"},"x":2}]},)"
    R"({"role":"tool","tool_call_id":"c1","name":"f","content":"18C"}],"max_tokens":9})";

// What kToolConversation must become when tools are forwarded. It is compared byte for byte, so
// key order counts: keys are sorted at every level, even inside the free-form parameters, where
// {"z":1,"a":[1.5,"x"]} turns into {"a":[1.5,"x"],"z":1}. temperature, max_tokens, extra and x are
// gone, and message members the client left out are written as null, as is the missing type of the
// tool call.
constexpr const char* kForwarded =
    R"({"messages":[{"content":[{"text":"hi","type":"text"}],"name":null,"role":"user","tool_call_id":null,"tool_calls":null},)"
    R"({"content":null,"name":null,"role":"assistant","tool_call_id":null,)"
    R"("tool_calls":[{"function":{"arguments":"{\"a\":1}","name":"f"},"id":"c1","type":null}]},)"
    R"({"content":"18C","name":"f","role":"tool","tool_call_id":"c1","tool_calls":null}],"model":"m","stream":true,)"
    R"("tool_choice":{"function":{"name":"f"},"type":"function"},)"
    R"("tools":[{"function":{"name":"f","parameters":{"a":[1.5,"x"],"z":1}},"type":"function"}]})";

// Under strip, tools, tool_choice and tool_calls become null, and a message with role tool turns
// into a user message whose text starts with a label. The label takes the message's name, else the
// word tool: an unnamed result x gives "[Tool result for tool] x". Missing content leaves just the
// label and its trailing space, and content parts are written out as JSON text. The role is
// matched exactly, so "Tool" passes unchanged, and a system message keeps its name and
// tool_call_id.
TEST(ChatPassThrough, UpstreamReceivesExactlyTheRecordAfterTheToolsPolicy) {
    const struct { const char* name; const char* policy; std::string body; std::string sent; } cases[] = {
        {"model only", "forward", R"({"model":"m"})",
         R"({"messages":[],"model":"m","stream":null,"tool_choice":null,"tools":null})"},
        {"forward keeps tools, drops unknown keys", "forward", kToolConversation, kForwarded},
        {"policy is case-sensitive", "Strip", kToolConversation, kForwarded},
        {"strip", "strip", kToolConversation,
         R"({"messages":[{"content":[{"text":"hi","type":"text"}],"name":null,"role":"user","tool_call_id":null,"tool_calls":null},)"
         R"({"content":null,"name":null,"role":"assistant","tool_call_id":null,"tool_calls":null},)"
         R"({"content":"[Tool result for f] 18C","name":null,"role":"user","tool_call_id":null,"tool_calls":null}],)"
         R"("model":"m","stream":true,"tool_choice":null,"tools":null})"},
        {"strip labels and bodies", "strip",
         R"({"model":"m","messages":[{"role":"tool","tool_call_id":"c2","content":"x"},{"role":"tool","name":"g"},)"
         R"({"role":"tool","content":[{"type":"text","text":"r"}]},{"role":"system","name":"keep","content":"s","tool_call_id":"t"},)"
         R"({"role":"Tool","content":"t"}]})",
         R"({"messages":[{"content":"[Tool result for tool] x","name":null,"role":"user","tool_call_id":null,"tool_calls":null},)"
         R"({"content":"[Tool result for g] ","name":null,"role":"user","tool_call_id":null,"tool_calls":null},)"
         R"({"content":"[Tool result for tool] [{\"text\":\"r\",\"type\":\"text\"}]","name":null,"role":"user",)"
         R"("tool_call_id":null,"tool_calls":null},)"
         R"({"content":"s","name":"keep","role":"system","tool_call_id":"t","tool_calls":null},)"
         R"({"content":"t","name":null,"role":"Tool","tool_call_id":null,"tool_calls":null}],)"
         R"("model":"m","stream":null,"tool_choice":null,"tools":null})"},
    };
    MockUpstream upstream;
    for (const auto& c : cases) {
        // The policy is part of the endpoint's configuration, so each case needs its own process.
        // The extra text is spliced into the endpoint object and has to begin with a comma, as in
        // ,"toolsPolicy":"strip".
        const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG",
            config_json({endpoint_json(upstream.url(kChat), kPass, "m", R"(,"toolsPolicy":")" + std::string(c.policy) + "\"")})}});
        // The mock keeps the requests of earlier cases, so only the growth by one shows that this
        // case was sent upstream exactly once.
        const auto before = upstream.requests().size();
        const auto response = send_request(proxy->port(), json_post(kChat, c.body));
        EXPECT_EQ(response.status, 200) << c.name;
        const auto requests = upstream.requests();
        // Has to stop the test on failure: with no request recorded, back() below would be called
        // on an empty container.
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        EXPECT_EQ(requests.back().body, c.sent) << c.name;
        EXPECT_EQ(requests.back().target, kChat) << c.name;
    }
}

TEST(ChatPassThrough, UpstreamHeadersAreTheServiceOwnWithTheKeyOnlyWhenNonEmpty) {
    const struct { std::string key_member; std::optional<std::string> authorization; } cases[] = {
        {R"(,"apiKey":"sk-1")", "Bearer sk-1"},
        {R"(,"apiKey":"")", std::nullopt},
        {R"(,"apiKey":null)", std::nullopt},
        {"", std::nullopt},
    };
    MockUpstream upstream;
    for (const auto& c : cases) {
        const auto proxy = ProxyProcess::serving(
            {{"AI_MORVEL_CONFIG", config_json({endpoint_json(upstream.url(kChat), kPass, "m", c.key_member)})}});
        auto request = json_post(kChat, R"({"model":"m"})");
        request.headers.insert(request.headers.end(), {"X-Custom: 1", "Authorization: Bearer client", "User-Agent: t/1"});
        ASSERT_EQ(send_request(proxy->port(), request).status, 200) << c.key_member;
        const RecordedRequest sent = upstream.requests().back();
        std::set<std::string> names;
        for (const auto& [name, value] : sent.headers) names.insert(name);
        std::set<std::string> expected{"host", "accept", "content-type", "content-length"};
        if (c.authorization) expected.insert("authorization");
        EXPECT_EQ(names, expected) << c.key_member;
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.header("accept"), "*/*");
        EXPECT_EQ(sent.header("content-type"), "application/json");
        EXPECT_EQ(sent.header("authorization"), c.authorization) << c.key_member;
    }
}

TEST(ChatPassThrough, AnswersAndFailuresAreRelayed) {
    MockUpstream upstream;
    const std::string dead = "http://127.0.0.1:" + std::to_string(free_port()) + kChat;
    const std::string dead_port = std::to_string(free_port());
    const std::string dead_with_password = "http://user:secret@127.0.0.1:" + dead_port + kChat;
    const std::string dead_shown = "http://user:***@127.0.0.1:" + dead_port + kChat;
    const auto pass_to = [](const std::string& url, const char* adapter = kPass) {
        return config_json({endpoint_json(url, adapter)});
    };
    const struct {
        const char* name;
        std::string config;
        MockAnswer answer;
        std::vector<std::string> headers;
        std::string body;
        long status;
        std::optional<std::string> content_type;
        std::string text;      // the whole body, or its beginning when `prefix`
        bool prefix;
        bool reaches_upstream;
    } cases[] = {
        {"401 with its body", pass_to(upstream.url(kChat)),
         {.status = 401, .headers = {{"Content-Type", "application/json"}}, .chunks = {R"({"error":{"message":"bad key"}})"}},
         {"Content-Type: application/json"}, R"({"model":"m"})", 401, "application/json",
         R"({"error":{"message":"bad key"}})", false, true},
        {"404 with its own content type", pass_to(upstream.url(kChat)),
         {.status = 404, .headers = {{"Content-Type", "text/html; charset=ISO-8859-1"}}, .chunks = {"<h1>no</h1>"}},
         {"Content-Type: application/json; charset=utf-8"}, R"({"model":"m"})", 404, "text/html; charset=ISO-8859-1",
         "<h1>no</h1>", false, true},
        {"no content type stays none", pass_to(upstream.url(kChat)), {.chunks = {"plain", " words"}, .chunked = true},
         {"Content-Type: application/json"}, R"({"model":"m"})", 200, std::nullopt, "plain words", false, true},
        {"unreachable upstream", pass_to(dead), {}, {"Content-Type: application/json"}, R"({"model":"m"})", 502,
         kTextPlain, "upstream HTTP error: error sending request for url (" + dead + ")", false, false},
        {"password in the address not shown", pass_to(dead_with_password), {}, {"Content-Type: application/json"},
         R"({"model":"m"})", 502, kTextPlain,
         "upstream HTTP error: error sending request for url (" + dead_shown + ")", false, false},
        {"control characters of the content type as spaces", pass_to(upstream.url(kChat)),
         {.headers = {{"Content-Type", "text/plain\rX-Injected: yes\x01"}}, .chunks = {"words"}},
         {"Content-Type: application/json"}, R"({"model":"m"})", 200, "text/plain X-Injected: yes", "words", false, true},
        {"address without scheme", pass_to("127.0.0.1:9/v1/chat/completions"), {}, {"Content-Type: application/json"},
         R"({"model":"m"})", 502, kTextPlain, "upstream HTTP error: builder error", true, false},
        {"address without host", pass_to("http://"), {}, {"Content-Type: application/json"},
         R"({"model":"m"})", 502, kTextPlain, "upstream HTTP error: builder error", true, false},
        {"scheme other than http", pass_to("ftp://127.0.0.1:9/v1/chat/completions"), {}, {"Content-Type: application/json"},
         R"({"model":"m"})", 502, kTextPlain, "upstream HTTP error: builder error", true, false},
        {"redirect loop", pass_to(upstream.url(kChat)),
         {.status = 302, .headers = {{"Location", upstream.url("/again")}}, .chunks = {}},
         {"Content-Type: application/json"}, R"({"model":"m"})", 502, kTextPlain,
         "upstream HTTP error: error following redirect", true, true},
        {"no endpoints", "{}", {}, {"Content-Type: application/json"}, R"({"model":"x"})", 502, kTextPlain,
         "unknown model: x", false, false},
        {"adapter name is case-sensitive", pass_to(upstream.url(kChat), "OpenAI-Pass-Through"), {},
         {"Content-Type: application/json"}, R"({"model":"m"})", 502, kTextPlain,
         "unknown adapter: OpenAI-Pass-Through", false, false},
        {"text/plain body", pass_to(upstream.url(kChat)), {}, {"Content-Type: text/plain"}, R"({"model":"m"})", 415,
         kTextPlain, "Expected request with `Content-Type: application/json`", false, false},
        {"content of no known form", pass_to(upstream.url(kChat)), {}, {"Content-Type: application/json"},
         R"({"model":"m","messages":[{"role":"user","content":{"a":1}}]})", 422, kTextPlain,
         "Failed to deserialize the JSON body into the target type: messages[0].content: "
         "data did not match any variant of untagged enum MessageContent at line 1 column ",
         true, false},
    };
    for (const auto& c : cases) {
        upstream.answer(c.answer);
        const auto before = upstream.requests().size();
        const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", c.config}});
        const auto response = send_request(proxy->port(), {.method = "POST", .path = kChat, .headers = c.headers, .body = c.body});
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.header("content-type"), c.content_type) << c.name;
        if (c.prefix) {
            EXPECT_TRUE(response.body.starts_with(c.text)) << c.name << ": " << response.body;
        } else {
            EXPECT_EQ(response.body, c.text) << c.name;
        }
        EXPECT_EQ(upstream.requests().size() > before, c.reaches_upstream) << c.name;
        if (c.status == 502) {
            EXPECT_TRUE(proxy->wait_for_stdout_containing(
                "morvel_proxy::trace: response failed classification=Status code: 502 Bad Gateway"))
                << c.name;
        }
    }
}

// 204 and 304 answers are relayed without a length (a 204 must not have one), and the connection
// goes on with the next request.
TEST(ChatPassThrough, AnswersWithoutBodyNameNoLength) {
    MockUpstream upstream;
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config_json({endpoint_json(upstream.url(kChat), kPass)})}});
    const std::string request = std::string("POST ") + kChat +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: 13\r\n\r\n{\"model\":\"m\"}";
    for (const unsigned status : {204u, 304u}) {
        upstream.answer({.status = status, .chunks = {}});
        const std::string answer = raw_exchange(proxy->port(), request + request, false, std::chrono::milliseconds(500));
        const std::string head = "HTTP/1.1 " + std::to_string(status);
        EXPECT_TRUE(answer.starts_with(head)) << answer;
        EXPECT_NE(answer.find(head, 1), std::string::npos) << "no second answer\n" << answer;
        EXPECT_EQ(answer.find("Content-Length"), std::string::npos) << answer;
    }
}

// Each worker (one per core) keeps its own pool: sequential requests open at most one upstream
// connection per worker, however many requests there are.
TEST(ChatPassThrough, SequentialRequestsReusePooledUpstreamConnections) {
    MockUpstream upstream;
    // Both endpoints have different adapters but the same upstream address, so the bound checked
    // at the end also requires that they share connections. A pool per endpoint could need two for
    // each worker.
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG",
        config_json({endpoint_json(upstream.url(kChat), kPass, "m"),
                     endpoint_json(upstream.url(kChat), "inline-xml-tools", "i")})}});
    // hardware_concurrency may return 0 when the count is unknown; without the floor of 1, no
    // request would be sent and the bound would be 0.
    const int workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int requests = 4 * workers;
    for (int i = 0; i < requests; ++i) {
        const std::string model = i % 2 == 0 ? "m" : "i";
        const auto response = send_request(proxy->port(), json_post(kChat, R"({"model":")" + model + "\"}"));
        EXPECT_EQ(response.status, 200) << model;
    }
    EXPECT_EQ(upstream.requests().size(), static_cast<std::size_t>(requests));
    // An upper bound, as a worker that gets no request opens no connection. With 8 workers, 32
    // requests may use up to 8 connections, where a new one per request would give 32.
    EXPECT_LE(upstream.connections(), workers);
}

// libcurl is loaded only for an address the plain client does not serve: a service whose upstreams
// are all plain http never maps it, nor the TLS libraries it brings.
TEST(ChatPassThrough, LibcurlIsLoadedOnlyForTheFirstRequestThatNeedsIt) {
    MockUpstream upstream;
    // An https address where no server is expected. The handshake need not succeed: the attempt
    // alone must bring the library in, and the failure must read the same as one from the plain
    // client.
    const std::string tls = "https://127.0.0.1:" + std::to_string(free_port()) + kChat;
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG",
        config_json({endpoint_json(upstream.url(kChat), kPass, "m"), endpoint_json(tls, kPass, "t")})}});
    // The plain request has to come first, because the absence of the libraries can be shown only
    // before the https request loads them.
    EXPECT_EQ(send_request(proxy->port(), json_post(kChat, R"({"model":"m"})")).status, 200);
    EXPECT_FALSE(proxy->maps("libcurl"));
    EXPECT_FALSE(proxy->maps("libssl"));

    const auto response = send_request(proxy->port(), json_post(kChat, R"({"model":"t"})"));
    EXPECT_EQ(response.status, 502);
    EXPECT_EQ(response.body, "upstream HTTP error: error sending request for url (" + tls + ")");
    EXPECT_TRUE(proxy->maps("libcurl"));
    // Plain http must still be served once libcurl is in the process.
    EXPECT_EQ(send_request(proxy->port(), json_post(kChat, R"({"model":"m"})")).status, 200);
}

TEST(ChatPassThrough, ReloadWaitsForTheWholeBodyRequestInFlight) {
    MockUpstream slow;
    MockUpstream next;
    const auto gate = std::make_shared<Gate>();
    // The body is split in two and cannot be completed before the gate opens, so the chat request
    // stays in flight for as long as the test wants.
    slow.answer({.headers = {{"Content-Type", "application/json"}}, .chunks = {R"({"a":)", "1}"}, .chunked = true,
                 .gate = gate, .gate_before = 1});
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config_json({endpoint_json(slow.url(kChat), kPass)})}});

    HttpResponse chat;
    std::thread chatting([&] { chat = send_request(proxy->port(), json_post(kChat, R"({"model":"m"})")); });
    // Waits up to 500 times 10 ms, 5 seconds, for the chat to reach the upstream. Were the reload
    // posted earlier, it could run first and find nothing to wait for.
    for (int i = 0; i < 500 && slow.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(slow.requests().size(), 1u);

    // Atomic because the main thread reads it while the reloading thread may still write it. The
    // plain responses are read only after their threads are joined.
    std::atomic<bool> reloaded = false;
    HttpResponse reload;
    std::thread reloading([&] {
        reload = send_request(proxy->port(), json_post("/admin/reload", config_json({endpoint_json(next.url(kChat), kPass)})));
        reloaded = true;
    });
    // Nothing signals that the reload has begun to wait, so it gets time in which it would have
    // finished if the request in flight did not hold it back.
    std::this_thread::sleep_for(300ms);
    // A request that arrives while the reload waits queues behind it and meets the new catalogue.
    HttpResponse later;
    std::thread later_chat([&] { later = send_request(proxy->port(), json_post(kChat, R"({"model":"m"})")); });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(reloaded) << "the reload finished while a request held the catalogue";
    EXPECT_TRUE(next.requests().empty());

    // Releases the whole chain: the first chat completes, then the reload can replace the
    // catalogue, and then the later chat is served from the new one.
    gate->open();
    chatting.join();
    reloading.join();
    later_chat.join();
    EXPECT_EQ(chat.status, 200) << chat.error;
    EXPECT_EQ(chat.body, R"({"a":1})");
    EXPECT_EQ(reload.body, R"({"reloaded":true})");
    EXPECT_EQ(later.status, 200) << later.error;
    // Still one request here and one at the new upstream: the chat in flight finished where it
    // began, and the queued one never used the old endpoint.
    EXPECT_EQ(slow.requests().size(), 1u);
    EXPECT_EQ(next.requests().size(), 1u);
}

// Requests queue behind a waiting reload; one whose client gives up in the middle of that queue
// leaves it, and the service goes on to serve the others.
TEST(ChatPassThrough, ClientLeavingTheQueueBehindAReloadLeavesTheRestServed) {
    MockUpstream slow;
    const auto gate = std::make_shared<Gate>();
    // The counter sits behind a shared_ptr so that the lambda stays copyable and its const call
    // operator can still increment it; a std::atomic captured by value would allow neither.
    slow.answer_with([gate, answered = std::make_shared<std::atomic<int>>(0)](const RecordedRequest&) {
        MockAnswer answer{.headers = {{"Content-Type", "application/json"}}, .chunks = {R"({"a":)", "1}"}, .chunked = true};
        if ((*answered)++ == 0) {  // the first answer holds the catalogue until the gate opens
            answer.gate = gate;
            answer.gate_before = 1;
        }
        return answer;
    });
    // The reload posts this same configuration again, so requests served after it reach the same
    // mock, where the second and later answers are not gated.
    const std::string config = config_json({endpoint_json(slow.url(kChat), kPass)});
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config}});
    const auto chat = [&](std::chrono::milliseconds timeout) {
        auto request = json_post(kChat, R"({"model":"m"})");
        request.timeout = timeout;
        return send_request(proxy->port(), request);
    };

    HttpResponse first, reload, before, leaving, after;
    std::thread holding([&] { first = chat(20s); });
    for (int i = 0; i < 500 && slow.requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(slow.requests().size(), 1u);
    std::thread reloading([&] { reload = send_request(proxy->port(), json_post("/admin/reload", config)); });
    std::this_thread::sleep_for(200ms);
    // The pauses between the starts set the order of the queue: reload, this request, the one that
    // leaves, and one more. That puts the leaving client between two others, so both its
    // neighbours show whether the queue survived.
    std::thread queued_before([&] { before = chat(20s); });
    std::this_thread::sleep_for(100ms);
    // Its 500 ms outlast the 100 ms pause that follows, so the last request joins the queue while
    // this one is still in it.
    std::thread queued_leaving([&] { leaving = chat(500ms); });
    std::this_thread::sleep_for(100ms);
    std::thread queued_after([&] { after = chat(20s); });
    // Joined before the gate opens, so that this client has given up while the reload is still
    // blocked.
    queued_leaving.join();
    std::this_thread::sleep_for(200ms);  // the proxy notices the closed connection

    gate->open();
    // The list holds pointers because std::thread cannot be copied. queued_leaving is left out: it
    // is already joined, and joining it again would throw.
    for (auto* thread : {&holding, &reloading, &queued_before, &queued_after}) thread->join();
    // Status 0 means that the client gave up without having received a response.
    EXPECT_EQ(leaving.status, 0);
    EXPECT_EQ(first.status, 200) << first.error;
    EXPECT_EQ(reload.body, R"({"reloaded":true})");
    EXPECT_EQ(before.status, 200) << before.error;
    EXPECT_EQ(after.status, 200) << after.error;
    EXPECT_EQ(send_request(proxy->port(), HttpRequest{.path = "/health"}).status, 200);
    EXPECT_EQ(slow.requests().size(), 3u);  // the one that left never reached the upstream
}

}  // namespace
}  // namespace morvel::testing
