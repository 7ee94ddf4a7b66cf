// Tool calls of a token-streamed answer through an inline-tool endpoint whose profile looks for tags
// across events: the upstream streams one token per event, as local model servers do, over
// HTTP/1.1 and HTTP/2 to the client.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/chat_requests.hpp"
#include "support/client.hpp"
#include "mock_upstream.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

using nlohmann::json;

constexpr const char* kChat = "/v1/chat/completions";

// dump() escapes line breaks in the content, so they cannot end the event early. The extra braces
// around the choice make "choices" an array of one object; with one pair fewer, nlohmann would
// build a plain object.
std::string token_event(const std::string& content) {
    return "data: " +
           json{{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"},
                {"choices", {{{"index", 0}, {"delta", {{"content", content}}}, {"finish_reason", nullptr}}}}}.dump() +
           "\n\n";
}

const std::string kStop =
    R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
    "\n\n";

// The answer, one event of up to three bytes of content each, every event its own chunk.
std::vector<std::string> token_events(const std::string& text) {
    // At three bytes per event the ten bytes of "<tool_use>" always span four events, so no event
    // holds a whole tag. The texts are ASCII, so a cut never splits a character.
    std::vector<std::string> events;
    for (std::size_t at = 0; at < text.size(); at += 3) events.push_back(token_event(text.substr(at, 3)));
    events.push_back(kStop);
    events.push_back("data: [DONE]\n\n");
    return events;
}

// What a client puts together from the events of choice 0.
struct Received {
    std::string content;
    json calls = json::array();
    std::string finish;
    int done = 0;
};

// Splits the body at blank lines and gathers each event's choices. Each event must be a single
// "data: " line; one that is not JSON makes the parse throw.
Received receive(const std::string& body) {
    Received got;
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t end = body.find("\n\n", at);
        EXPECT_NE(end, std::string::npos) << body;
        // EXPECT_NE does not leave the function, so without this break the arithmetic below would
        // go on with npos.
        if (end == std::string::npos) break;
        // Skips the six bytes of "data: ". For "data: [DONE]" at offset 0 the end is 12, which
        // leaves the six bytes "[DONE]".
        const std::string data = body.substr(at + 6, end - at - 6);
        at = end + 2;
        if (data == "[DONE]") {
            ++got.done;
            continue;
        }
        const json event = json::parse(data);
        for (const json& choice : event["choices"]) {
            const json delta = choice.value("delta", json::object());
            if (delta.contains("content")) got.content += delta["content"].get<std::string>();
            // Calls are appended as they come and not merged by index, so a call sent in several
            // parts would show up as several entries and fail the comparison.
            for (const json& call : delta.value("tool_calls", json::array())) got.calls.push_back(call);
            // Interim chunks carry a null finish_reason, which is passed over; the last string
            // wins.
            if (choice.contains("finish_reason") && choice["finish_reason"].is_string()) got.finish = choice["finish_reason"];
        }
    }
    return got;
}

class ChatInlineAcrossEvents : public ::testing::TestWithParam<bool> {
protected:
    // Both models lead to the same upstream and look for tags across events. "m" uses the default
    // tags, while "brackets" sets its own pair.
    ChatInlineAcrossEvents()
        : proxy(ProxyProcess::serving({{"AI_MORVEL_CONFIG",
                                        config_json({endpoint_json(upstream.url(kChat), "inline-xml-tools", "m",
                                                                   R"(,"adapterProfile":"streamed")"),
                                                     endpoint_json(upstream.url(kChat), "inline-xml-tools", "brackets",
                                                                   R"(,"adapterProfile":"brackets")")},
                                                    R"({"streamed":{"toolFormatProfile":{"streamedToolCalls":"across-events"}},)"
                                                    R"("brackets":{"toolFormatProfile":{"streamedToolCalls":"across-events",)"
                                                    R"("toolCallOpen":"[[call","toolCallClose":"]]"}}})")}})) {}

    HttpRequest chat(const std::string& model) {
        return json_post(kChat, R"({"model":")" + model + R"(","stream":true})", GetParam());
    }

    static MockAnswer events(std::vector<std::string> chunks) {
        return {.headers = {{"Content-Type", "text/event-stream"}}, .chunks = std::move(chunks), .chunked = true,
                .pause = std::chrono::milliseconds(1)};
    }

    // Declared before the proxy because the constructor needs its address to configure the proxy,
    // and so also destroyed after it.
    MockUpstream upstream;
    std::unique_ptr<ProxyProcess> proxy;
};

TEST_P(ChatInlineAcrossEvents, TagsSpreadOverTokenEventsBecomeCalls) {
    // The first row has two calls back to back, one with an empty body that must become "{}", and
    // a lone "<" that must come out as text. In the second, "[[cal " falls one letter short of the
    // opening tag and is given back; with the space after the call, that leaves two spaces in the
    // content. The single "]" inside its arguments must not close the call.
    const struct {
        const char* model;
        std::string text;
        std::string content;
        json calls;
    } cases[] = {
        {"m", "Sure, checking.\n<tool_use> name=\"get_time\" id=\"c1\">\n{\"tz\": \"UTC\"}\n</tool_use>"
              "<tool_use> name=\"get_date\" id=\"c2\"></tool_use> 1 < 2",
         "Sure, checking.\n 1 < 2",
         {{{"function", {{"arguments", "{\"tz\": \"UTC\"}"}, {"name", "get_time"}}}, {"id", "c1"}, {"index", 0}, {"type", "function"}},
          {{"function", {{"arguments", "{}"}, {"name", "get_date"}}}, {"id", "c2"}, {"index", 1}, {"type", "function"}}}},
        {"brackets", "[[cal [[call name=\"f\" id=\"9\">{\"a\": [1]}]] done",
         "[[cal  done",
         {{{"function", {{"arguments", "{\"a\": [1]}"}, {"name", "f"}}}, {"id", "9"}, {"index", 0}, {"type", "function"}}}},
        {"m", "No tools <b>here</b>.", "No tools <b>here</b>.", json::array()},
    };
    for (const auto& c : cases) {
        upstream.answer(events(token_events(c.text)));
        const auto response = send_request(proxy->port(), chat(c.model));
        EXPECT_EQ(response.status, 200) << c.text;
        EXPECT_EQ(response.header("content-type"), "text/event-stream");
        const Received got = receive(response.body);
        EXPECT_EQ(got.content, c.content);
        EXPECT_EQ(got.calls, c.calls);
        // The upstream says "stop" in each row; the proxy must change it to "tool_calls" when it
        // found calls.
        EXPECT_EQ(got.finish, c.calls.empty() ? "stop" : "tool_calls");
        EXPECT_EQ(got.done, 2);  // the upstream's and our own
        EXPECT_EQ(response.body.find("tool_use"), std::string::npos);
    }
}

TEST_P(ChatInlineAcrossEvents, TextBeforeAHeldTagReachesTheClientWhileTheUpstreamPauses) {
    // The gate makes the upstream wait after its first two events until the client has seen their
    // text. If the proxy kept that text back until more arrived, neither side could go on and the
    // request would run into its timeout.
    const auto gate = std::make_shared<Gate>();
    std::vector<std::string> chunks = {token_event("Let me "), token_event("check. <tool")};
    for (const char* piece : {"_use> name=\"", "get_time\" id=\"", "c1\">{}</tool_use>"}) chunks.push_back(token_event(piece));
    chunks.push_back(kStop);
    MockAnswer answer = events(chunks);
    answer.gate = gate;
    answer.gate_before = 2;  // the model thinks after the open text began
    upstream.answer(answer);
    auto request = chat("m");
    request.timeout = std::chrono::seconds(10);
    request.on_body = [&](std::string_view received) {
        // Both events' text that can no longer be a tag, before anything more comes.
        if (received.find(R"("content":"check. ")") != std::string_view::npos) gate->open();
        return true;
    };
    const auto response = send_request(proxy->port(), request);
    EXPECT_EQ(response.error, "");
    const Received got = receive(response.body);
    EXPECT_EQ(got.content, "Let me check. ");
    // ASSERT rather than EXPECT, since the next line reads the first element.
    ASSERT_EQ(got.calls.size(), 1u);
    EXPECT_EQ(got.calls[0]["function"]["name"], "get_time");
    EXPECT_EQ(got.finish, "tool_calls");
}

TEST_P(ChatInlineAcrossEvents, HeldTextOfAnUpstreamThatJustEndsIsSentBeforeDone) {
    // The upstream ends in order but sends neither a finish chunk nor "[DONE]". No closing tag can
    // come any more, so the held text is released as content. The proxy then adds its own finish
    // chunk and marker, which is why one "[DONE]" is counted here and two above.
    upstream.answer(events({token_event("Almost <tool_use> name=\"a\"")}));
    const auto response = send_request(proxy->port(), chat("m"));
    const Received got = receive(response.body);
    EXPECT_EQ(got.content, "Almost <tool_use> name=\"a\"");
    EXPECT_TRUE(got.calls.empty());
    EXPECT_EQ(got.finish, "stop");
    EXPECT_EQ(got.done, 1);
    EXPECT_TRUE(response.body.ends_with("\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n")) << response.body;
}

// An upstream that breaks while text is held fails the answer: the held text is never shown as
// content, and no closing chunk or "[DONE]" makes the answer look complete.
TEST_P(ChatInlineAcrossEvents, HeldTextOfAnUpstreamThatBreaksIsNotSent) {
    MockAnswer answer = events({token_event("Almost "), token_event("<tool_use> name=\"a\"")});
    // This is what differs from the orderly end above: the connection breaks, so an unfinished tag
    // cannot be taken for plain text.
    answer.close_abruptly = true;
    upstream.answer(answer);
    const auto response = send_request(proxy->port(), chat("m"));
    EXPECT_FALSE(response.error.empty()) << "the answer must not look complete";
    // In turn: the held tag, the end marker, and a finish reason that would make the answer look
    // complete.
    for (const char* text : {"tool_use", "[DONE]", "finish_reason\":\"stop"}) {
        EXPECT_EQ(response.body.find(text), std::string::npos) << text << ": " << response.body;
    }
}

INSTANTIATE_TEST_SUITE_P(Protocols, ChatInlineAcrossEvents, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Http2" : "Http11"; });

}  // namespace
}  // namespace morvel::testing
