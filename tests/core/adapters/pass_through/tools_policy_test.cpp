#include <gtest/gtest.h>

#include "adapters/pass_through/tools_policy.hpp"
#include "json/value_reader.hpp"

namespace morvel::adapters {
namespace {

using chat::ChatMessage;
using chat::MessageContent;

MessageContent text(std::string value) { return MessageContent{std::move(value)}; }

chat::ChatCompletionRequest request_with_tools() {
    chat::ChatCompletionRequest request;
    request.model = "m";
    request.stream = true;
    request.tools = std::vector<json::HeldValue>{{R"({"type":"function"})"}};
    request.tool_choice = json::HeldValue{R"("auto")"};
    ChatMessage assistant{.role = "assistant", .content = std::nullopt,
                          .tool_calls = std::vector<chat::ToolCall>{{.id = "c1", .type = "function", .function = {"get_weather", "{}"}}},
                          .tool_call_id = std::nullopt, .name = std::nullopt};
    ChatMessage named{.role = "tool", .content = text("18C"), .tool_calls = std::nullopt,
                      .tool_call_id = "c1", .name = "get_weather"};
    ChatMessage unnamed{.role = "tool", .content = std::nullopt, .tool_calls = std::nullopt, .tool_call_id = "c2",
                        .name = std::nullopt};
    ChatMessage parts{.role = "tool", .content = MessageContent{*json::parse_held(R"([{"type":"text","text":"hi"}])")},
                      .tool_calls = std::nullopt, .tool_call_id = std::nullopt, .name = std::nullopt};
    ChatMessage user{.role = "user", .content = text("q"), .tool_calls = std::nullopt, .tool_call_id = "x",
                     .name = "u"};
    request.messages = {assistant, named, unnamed, parts, user};
    return request;
}

TEST(ApplyToolsPolicy, OnlyExactStripChangesTheRequest) {
    for (const char* policy : {"forward", "Strip", "STRIP", "", "strip "}) {
        EXPECT_EQ(apply_tools_policy(request_with_tools(), tools_policy(policy)), request_with_tools()) << policy;
    }
}

TEST(ApplyToolsPolicy, StripTurnsToolResultsIntoUserMessages) {
    const chat::ChatCompletionRequest stripped = apply_tools_policy(request_with_tools(), tools_policy("strip"));
    EXPECT_FALSE(stripped.tools);
    EXPECT_FALSE(stripped.tool_choice);
    EXPECT_EQ(stripped.model, "m");
    EXPECT_EQ(stripped.stream, true);
    const std::vector<ChatMessage> expected = {
        {.role = "assistant", .content = std::nullopt, .tool_calls = std::nullopt, .tool_call_id = std::nullopt,
         .name = std::nullopt},
        {.role = "user", .content = text("[Tool result for get_weather] 18C"), .tool_calls = std::nullopt,
         .tool_call_id = std::nullopt, .name = std::nullopt},
        {.role = "user", .content = text("[Tool result for tool] "), .tool_calls = std::nullopt,
         .tool_call_id = std::nullopt, .name = std::nullopt},
        {.role = "user", .content = text(R"([Tool result for tool] [{"text":"hi","type":"text"}])"),
         .tool_calls = std::nullopt, .tool_call_id = std::nullopt, .name = std::nullopt},
        // Other messages keep their name and tool_call_id.
        {.role = "user", .content = text("q"), .tool_calls = std::nullopt, .tool_call_id = "x", .name = "u"},
    };
    EXPECT_EQ(stripped.messages, expected);
}

}  // namespace
}  // namespace morvel::adapters
