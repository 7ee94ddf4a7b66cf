// Chat completions through inline-tool endpoints, end to end: the body the upstream receives,
// whole answers turned into tool calls, relayed error answers, and converted event streams over
// HTTP/1.1 and HTTP/2 (split anywhere, passed on as they arrive, cut by either side).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

#include "support/chat_requests.hpp"
#include "support/client.hpp"
#include "mock_upstream.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

// Each test starts a mock upstream and a proxy pointed at it, posts chat requests, and compares
// exact text on one or both sides: the body the mock recorded and the answer the client got. JSON
// that the proxy edits comes out compact with its members sorted by name, which is why inputs and
// expectations differ in order. The streaming fixture runs its cases over both protocols and
// reuses one greeting event and one tool-call event, each with its converted form. Gates hold the
// mock back in mid-stream, so that timing can be tested as well as content.
constexpr const char* kChat = "/v1/chat/completions";
constexpr const char* kInline = "inline-xml-tools";
constexpr const char* kDone = "data: [DONE]\n\n";

// Cuts by bytes, so a piece may end inside a UTF-8 character or between the two newlines that
// close an event. Ten bytes cut by 4 give pieces of 4, 4 and 2; empty text gives none. The size
// must not be zero, or the loop would not advance.
std::vector<std::string> split_every(const std::string& text, std::size_t size) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
    return pieces;
}

TEST(ChatInline, UpstreamBodyCarriesPromptsAndRewrittenHistory) {
    MockUpstream upstream;
    // Profile "p" has a padded prompt and a blank one: the expected bodies hold the first trimmed
    // to "Be brief." and nothing for the second. Profile "native" replaces just the call tags, so
    // its prompt still shows the default result tag.
    const std::string profiles =
        R"({"p":{"additionalSystemPrompts":["  Be brief.\n","   "]},)"
        R"("native":{"toolFormatProfile":{"allowNativeTools":true,"toolCallOpen":"[[call","toolCallClose":"]]"}}})";
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config_json(
        {endpoint_json(upstream.url(kChat), kInline, "plain", R"(,"adapterProfile":"p")"),
         endpoint_json(upstream.url(kChat), "json-tools-in-text", "native", R"(,"adapterProfile":"native")")},
        profiles)}});
    // In the first case the tools turn into a system message placed before the profile's prompt
    // and the client's own. The assistant's call becomes tag text on a new line after "Checking.",
    // and the tool result becomes a user message named "tool", as the incoming message gives no
    // name. A "stream" that is absent or null is sent as false, absent messages are sent as an
    // empty array, and content given as an array is sent as a string holding its JSON.
    const struct { const char* name; std::string body; std::string sent; } cases[] = {
        {"tools described, history rewritten, stream false when absent",
         R"({"model":"plain","temperature":1,"tool_choice":"auto",)"
         R"("tools":[{"type":"function","function":{"name":"get_time","parameters":{}}}],"messages":[)"
         R"({"role":"system","content":"sys"},{"role":"user","content":"hi"},)"
         R"({"role":"assistant","content":"Checking.","tool_calls":[{"id":"call_1","type":"function",)"
         R"("function":{"name":"get_time","arguments":"{}"}}]},{"role":"tool","tool_call_id":"call_1","content":"sunny"}]})",
         R"({"messages":[{"content":"You may call tools using the following XML format.\n)"
         R"(Call: <tool_use> name=\"TOOL_NAME\" id=\"CALL_ID\">ARGUMENTS_JSON</tool_use>\n)"
         R"(Result: <tool_result> name=\"TOOL_NAME\" id=\"CALL_ID\">result body</tool_result>\n)"
         R"(Available tools JSON schema:\n[{\"function\":{\"name\":\"get_time\",\"parameters\":{}},\"type\":\"function\"}]",)"
         R"("role":"system"},{"content":"Be brief.","role":"system"},{"content":"sys","role":"system"},)"
         R"({"content":"hi","role":"user"},)"
         R"({"content":"Checking.\n<tool_use> name=\"get_time\" id=\"call_1\">\n{}\n</tool_use>","role":"assistant"},)"
         R"({"content":"<tool_result> name=\"tool\" id=\"call_1\">\nsunny\n</tool_result>","role":"user"}],)"
         R"("model":"plain","stream":false,"tool_choice":"auto"})"},
        {"native tools sent beside the prompt", R"({"model":"native","stream":null,"tools":[{"b":1,"a":2}]})",
         R"({"messages":[{"content":"You may call tools using the following XML format.\n)"
         R"(Call: [[call name=\"TOOL_NAME\" id=\"CALL_ID\">ARGUMENTS_JSON]]\n)"
         R"(Result: <tool_result> name=\"TOOL_NAME\" id=\"CALL_ID\">result body</tool_result>\n)"
         R"(Available tools JSON schema:\n[{\"a\":2,\"b\":1}]","role":"system"}],)"
         R"("model":"native","stream":false,"tools":[{"a":2,"b":1}]})"},
        {"empty tools: no prompt, still sent natively", R"({"model":"native","stream":false,"tools":[]})",
         R"({"messages":[],"model":"native","stream":false,"tools":[]})"},
        {"streaming request", R"({"model":"plain","stream":true,"messages":[{"role":"user","content":[{"type":"text","text":"x"}]}]})",
         R"({"messages":[{"content":"Be brief.","role":"system"},)"
         R"({"content":"[{\"text\":\"x\",\"type\":\"text\"}]","role":"user"}],"model":"plain","stream":true})"},
    };
    for (const auto& c : cases) {
        const auto before = upstream.requests().size();
        const auto response = send_request(proxy->port(), json_post(kChat, c.body));
        EXPECT_EQ(response.status, 200) << c.name;
        const auto requests = upstream.requests();
        // Stops the test unless exactly one request arrived; otherwise back() could be the request
        // of an earlier case, or be called on an empty list.
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        EXPECT_EQ(requests.back().body, c.sent) << c.name;
        EXPECT_EQ(requests.back().header("content-type"), "application/json") << c.name;
    }
}

TEST(ChatInline, WholeAnswersAreConvertedAndErrorsRelayed) {
    MockUpstream upstream;
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config_json({endpoint_json(upstream.url(kChat), kInline)})}});
    // The version 4 form of a UUID: the third group starts with 4, the fourth with 8, 9, a or b.
    const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
    // A tag inside a JSON completion moves to tool_calls while finish_reason stays "stop", and
    // these calls carry no "index", unlike those in streams. Text that is not JSON is wrapped in a
    // new completion. Error answers keep their status and text, except that the invalid byte FF
    // becomes the replacement character, EF BF BD.
    const struct {
        const char* name;
        MockAnswer answer;
        long status;
        // No value means that the answer must have no Content-Type header at all, as with the
        // relayed errors.
        std::optional<std::string> content_type;
        std::string body;  // a regular expression when `pattern`
        // Set for the wrapped text, whose id and creation time are new on each run and cannot be
        // compared literally.
        bool pattern;
    } cases[] = {
        {"completion with a tag",
         {.headers = {{"Content-Type", "application/json"}},
          .chunks = {R"({"id":"x","object":"chat.completion","created":1,"model":"m","choices":[{"index":0,)"
                     R"("message":{"role":"assistant","content":"Sure.\n<tool_use> name=\"get_time\" id=\"c1\">\n{}\n</tool_use>"},)"
                     R"("finish_reason":"stop"}],"usage":{"total_tokens":3}})"}},
         200, "application/json",
         R"({"choices":[{"finish_reason":"stop","index":0,"message":{"content":"Sure.","role":"assistant",)"
         R"("tool_calls":[{"function":{"arguments":"{}","name":"get_time"},"id":"c1","type":"function"}]}}],)"
         R"("created":1,"id":"x","model":"m","object":"chat.completion","usage":{"total_tokens":3}})",
         false},
        {"plain text", {.headers = {{"Content-Type", "text/plain"}}, .chunks = {"just ", "text"}, .chunked = true}, 200,
         "application/json",
         R"(\{"id":"chatcmpl-)" + uuid + R"(","object":"chat\.completion","created":[1-9][0-9]*,"model":"m",)"
         R"("choices":\[\{"index":0,"message":\{"role":"assistant","content":"just text","tool_calls":null,)"
         R"("tool_call_id":null,"name":null\},"finish_reason":"stop"\}\]\})",
         true},
        {"429 as text without content type",
         {.status = 429, .headers = {{"Content-Type", "text/plain"}}, .chunks = {"slow down \xff"}}, 429, std::nullopt,
         "slow down \xEF\xBF\xBD", false},
        {"404 json without content type",
         {.status = 404, .headers = {{"Content-Type", "application/json"}}, .chunks = {R"({"error":{"message":"no"}})"}}, 404,
         std::nullopt, R"({"error":{"message":"no"}})", false},
    };
    for (const auto& c : cases) {
        upstream.answer(c.answer);
        const auto response = send_request(proxy->port(), json_post(kChat, R"({"model":"m"})"));
        EXPECT_EQ(response.status, c.status) << c.name;
        EXPECT_EQ(response.header("content-type"), c.content_type) << c.name;
        if (c.pattern) {
            // regex_match has to cover the whole body, so extra text before or after the
            // completion fails too.
            EXPECT_TRUE(std::regex_match(response.body, std::regex(c.body))) << c.name << ": " << response.body;
        } else {
            EXPECT_EQ(response.body, c.body) << c.name;
        }
    }
}

// Event streams, over HTTP/1.1 and HTTP/2 to the client.
class ChatInlineStream : public ::testing::TestWithParam<bool> {
protected:
    ChatInlineStream()
        : proxy(ProxyProcess::serving({{"AI_MORVEL_CONFIG", config_json({endpoint_json(upstream.url(kChat), kInline)})}})) {}

    HttpRequest chat(std::string body) { return json_post(kChat, std::move(body), GetParam()); }

    // Chunked framing needs no length in advance, and it lets a receiver tell a finished stream
    // from a broken one by the closing zero chunk.
    static MockAnswer events(std::vector<std::string> chunks) {
        return {.headers = {{"Content-Type", "text/event-stream"}}, .chunks = std::move(chunks), .chunked = true};
    }

    // Declared before the proxy because members are built in this order and the proxy's
    // configuration needs the upstream's URL. Destruction runs the other way, so the proxy goes
    // first.
    MockUpstream upstream;
    std::unique_ptr<ProxyProcess> proxy;
};

// The emoji takes four bytes, so the one-byte split below cuts through it; it must come out as the
// same raw bytes, not as an escape.
constexpr const char* kGreeting = "data: {\"id\":\"a\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"Hi \xF0\x9F\x98\x80\"}}]}\n\n";
constexpr const char* kGreetingOut = "data: {\"choices\":[{\"delta\":{\"content\":\"Hi \xF0\x9F\x98\x80\",\"role\":\"assistant\"},\"index\":0}],\"id\":\"a\"}\n\n";
constexpr const char* kCall =
    R"(data: {"id":"a","choices":[{"index":0,"delta":{"content":"<tool_use> name=\"get_time\" id=\"c1\">{}</tool_use>"},"finish_reason":null}]})"
    "\n\n";
// The tag was all of the content, so an empty string is left in its place. The call gets
// "index":0, its position among the calls of this delta, and the null finish_reason is kept.
constexpr const char* kCallOut =
    R"(data: {"choices":[{"delta":{"content":"","tool_calls":[{"function":{"arguments":"{}","name":"get_time"},"id":"c1",)"
    R"("index":0,"type":"function"}]},"finish_reason":null,"index":0}],"id":"a"})"
    "\n\n";

TEST_P(ChatInlineStream, EventsSplitAnywhereConvertAsOnePiece) {
    const std::string stream = std::string(kGreeting) + ": keep-alive\n\n" + kCall + "event: message\ndata: not json\n\n" + kDone;
    // The keep-alive comment and the "event:" line are dropped, while data that is not JSON passes
    // unchanged. The end marker appears twice: once relayed from the upstream and once added by
    // the proxy when the stream ends.
    const std::string expected = std::string(kGreetingOut) + kCallOut + "data: not json\n\n" + kDone + kDone;
    // The whole stream at once, pieces that straddle event borders, and single bytes; all three
    // must give the same answer.
    for (const std::size_t size : {stream.size(), std::size_t{7}, std::size_t{1}}) {
        MockAnswer answer = events(split_every(stream, size));
        // Spaces the pieces out, so that they are less likely to reach the proxy joined together.
        answer.pause = 1ms;
        upstream.answer(answer);
        const auto response = send_request(proxy->port(), chat(R"({"model":"m","stream":true})"));
        EXPECT_EQ(response.status, 200) << size;
        EXPECT_EQ(response.header("content-type"), "text/event-stream") << size;
        EXPECT_EQ(response.header("cache-control"), "no-cache") << size;
        EXPECT_EQ(response.body, expected) << "pieces of " << size;
    }
}

TEST(ChatInlineEvents, EachEventIsOneChunkOfTheAnswer) {
    MockUpstream upstream;
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config_json({endpoint_json(upstream.url(kChat), kInline)})}});
    // All three events come in a single upstream chunk, so the separate chunks expected below must
    // come from the proxy's own writing.
    upstream.answer({.headers = {{"Content-Type", "text/event-stream"}},
                     .chunks = {std::string(kGreeting) + kCall + kDone},
                     .chunked = true});
    const std::string body = R"({"model":"m","stream":true})";
    // Read as raw bytes because an HTTP client would strip the chunk framing this test is about.
    const std::string answer = raw_exchange(
        proxy->port(), "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                       "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // Frames an event as HTTP/1.1 does: the length in hexadecimal, a line break, the data, a line
    // break. The end marker is 14 bytes long, so its chunk starts with "e".
    const auto chunk = [](std::string_view event) {
        std::ostringstream framed;
        framed << std::hex << event.size() << "\r\n" << event << "\r\n";
        return framed.str();
    };
    const std::string chunks = chunk(kGreetingOut) + chunk(kCallOut) + chunk(kDone) + chunk(kDone) + "0\r\n\r\n";
    // The blank line in front is the end of the headers, which ties the first expected chunk to
    // the start of the body and rules out any chunk before it.
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + chunks)) << answer;
}

TEST_P(ChatInlineStream, FirstEventReachesTheClientBeforeTheUpstreamFinishes) {
    const auto gate = std::make_shared<Gate>();
    MockAnswer answer = events({kGreeting, kCall});
    answer.gate = gate;
    // Lets the greeting out and holds the call back until the gate opens.
    answer.gate_before = 1;
    upstream.answer(answer);
    auto request = chat(R"({"model":"m","stream":true})");
    request.timeout = 10s;
    // The client itself opens the gate. A proxy that collected the whole stream before answering
    // would leave it shut, and the request would run into its timeout and fail the check for an
    // empty error.
    request.on_body = [&](std::string_view received) {
        if (received.find("\n\n") != std::string_view::npos) gate->open();  // the rest only once the first is seen
        return true;
    };
    const auto response = send_request(proxy->port(), request);
    EXPECT_EQ(response.error, "");
    EXPECT_EQ(response.body, std::string(kGreetingOut) + kCallOut + kDone);
}

// An upstream stream that breaks ends the client's answer as a broken one (HTTP/1.1: no last chunk;
// HTTP/2: the stream reset) after the events converted before the break: no left-over chunk, no
// "[DONE]", and no text from the cut event or from anything after the break.
TEST_P(ChatInlineStream, UpstreamBreakingMidStreamFailsTheAnswer) {
    const std::string cut = R"(data: {"choices":[{"delta":{"content":"cut)";
    const std::string after = R"(data: {"choices":[{"delta":{"content":"after"}}]})" "\n\n";
    const struct { const char* name; MockAnswer answer; std::string delivered; } cases[] = {
        {"closed between events", [&] {
             MockAnswer answer = events({kGreeting, kCall});
             answer.close_abruptly = true;
             return answer;
         }(), std::string(kGreetingOut) + kCallOut},
        {"closed mid-chunk", [&] {
             MockAnswer answer = events({kGreeting});
             answer.broken_tail = "100\r\n" + cut;
             return answer;
         }(), kGreetingOut},
        {"a bad chunk size", [&] {
             MockAnswer answer = events({kGreeting});
             answer.broken_tail = cut + "\r\nzz\r\n" + after + "\r\n0\r\n\r\n";
             return answer;
         }(), kGreetingOut},
        {"closed before its Content-Length", [&] {
             MockAnswer answer = events({kGreeting, cut});
             answer.chunked = false;
             answer.close_abruptly = true;
             answer.announced_length = 4096;
             return answer;
         }(), kGreetingOut},
    };
    for (const auto& c : cases) {
        upstream.answer(c.answer);
        const auto response = send_request(proxy->port(), chat(R"({"model":"m","stream":true})"));
        // curl may drop the head of an HTTP/2 stream that is reset in the same read.
        if (!GetParam()) {
            EXPECT_EQ(response.status, 200) << c.name;
        }
        EXPECT_FALSE(response.error.empty()) << c.name << ": the answer must not look complete";
        EXPECT_TRUE(c.delivered.starts_with(response.body)) << c.name << ": " << response.body;
        if (!GetParam()) {
            EXPECT_EQ(response.body, c.delivered) << c.name;
        }
        for (const char* text : {"cut", "after", "[DONE]", "chatcmpl-"}) {
            EXPECT_EQ(response.body.find(text), std::string::npos) << c.name << ": " << text;
        }
    }
    // One "response failed" line for each, naming the failure.
    const std::string failed = "morvel_proxy::trace: response failed classification=Error: error decoding response body "
                               "for url (" + upstream.url(kChat) + ")";
    std::size_t failures = 0;
    for (int i = 0; i < 250 && failures < std::size(cases); ++i) {
        if (i > 0) std::this_thread::sleep_for(20ms);
        const auto lines = proxy->stdout_lines();
        failures = std::ranges::count_if(lines, [&](const std::string& line) { return line.find(failed) != std::string::npos; });
    }
    EXPECT_EQ(failures, std::size(cases));
}

// An upstream that ends cleanly with text that is not events still gets its left-over chunk.
TEST_P(ChatInlineStream, CleanEndConvertsTheLeftOverText) {
    MockAnswer answer = events({kGreeting, "plain words"});
    upstream.answer(answer);
    const auto response = send_request(proxy->port(), chat(R"({"model":"m","stream":true})"));
    EXPECT_EQ(response.error, "");
    EXPECT_TRUE(response.body.starts_with(std::string(kGreetingOut) + R"(data: {"id":"chatcmpl-)")) << response.body;
    EXPECT_TRUE(response.body.ends_with(R"({"role":"assistant","content":"plain words"},"finish_reason":"stop"}]})"
                                        "\n\n" + std::string(kDone)))
        << response.body;
}

TEST_P(ChatInlineStream, ClientLeavingMidStreamClosesTheUpstreamConnection) {
    // The upstream goes silent after its first event, as a model does while it thinks.
    const auto gate = std::make_shared<Gate>();
    MockAnswer answer = events({kGreeting, kCall});
    answer.gate = gate;
    answer.gate_before = 1;
    upstream.answer(answer);
    auto request = chat(R"({"model":"m","stream":true})");
    // Returning false makes the client give up the transfer once a complete event has arrived.
    request.on_body = [](std::string_view received) { return received.find("\n\n") == std::string_view::npos; };
    const auto response = send_request(proxy->port(), request);
    EXPECT_EQ(response.body, kGreetingOut);
    // The proxy closes its upstream side some time after the client has gone, so this polls for up
    // to 300 times 10 ms, about 3 seconds. The gate is still shut, so the proxy has to notice the
    // departure without any new upstream data to prompt it.
    for (int i = 0; i < 300 && upstream.cut_short() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(upstream.cut_short(), 1) << "the upstream transfer outlived the client";
    // Opened only after the check, since releasing the second event earlier could reveal the lost
    // client by a failed write. The request that follows shows that the proxy still serves others.
    gate->open();
    EXPECT_EQ(send_request(proxy->port(), chat(R"({"model":"m","stream":true})")).status, 200);
}

TEST_P(ChatInlineStream, UpstreamEventStreamIsStreamedWithoutTheStreamFlag) {
    MockAnswer answer = events({kCall});
    // The charset parameter must not keep the answer from being recognized as an event stream; the
    // client gets the type without it.
    answer.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}};
    upstream.answer(answer);
    const auto response = send_request(proxy->port(), chat(R"({"model":"m"})"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-type"), "text/event-stream");
    EXPECT_EQ(response.body, std::string(kCallOut) + kDone);
    // The upstream was told not to stream and did so anyway, so the form of the answer follows its
    // content type and not the flag in the request.
    EXPECT_NE(upstream.requests().back().body.find(R"("stream":false)"), std::string::npos);
}

TEST_P(ChatInlineStream, UpstreamContentTypeWithAControlCharacterDoesNotCount) {
    for (const char* content_type : {"text/event-stream\x01", "text/event-stream\x7f", "\x01text/event-stream"}) {
        MockAnswer answer = events({kCall});
        answer.headers = {{"Content-Type", content_type}};
        upstream.answer(answer);
        const auto response = send_request(proxy->port(), chat(R"({"model":"m"})"));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("content-type"), "application/json") << content_type;
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, ChatInlineStream, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Http2" : "Http1"; });

}  // namespace
}  // namespace morvel::testing
