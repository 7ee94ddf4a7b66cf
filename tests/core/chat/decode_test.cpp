#include <gtest/gtest.h>

#include "chat/decode.hpp"
#include "chat/writer.hpp"

namespace morvel::chat {
namespace {

ChatCompletionRequest request_for(std::string model, std::vector<ChatMessage> messages = {}) {
    ChatCompletionRequest request;
    request.model = std::move(model);
    request.messages = std::move(messages);
    return request;
}

ChatMessage message(std::string role, std::optional<std::string> text = std::nullopt) {
    ChatMessage m;
    m.role = std::move(role);
    if (text) m.content = MessageContent{MessageContent::Text(*text)};
    return m;
}

ChatCompletionRequest decoded(std::string_view body) {
    auto result = decode_chat_request(body);
    EXPECT_TRUE(result) << body << ": " << result.error().text_with_path();
    return result ? std::move(*result) : ChatCompletionRequest{};
}

TEST(DecodeChatRequest, ModelAloneGivesAnEmptyConversation) {
    const auto request = decoded(R"({"model":"m"})");
    EXPECT_EQ(request, request_for("m"));
    EXPECT_EQ(write_request_body(request), R"({"messages":[],"model":"m","stream":null,"tool_choice":null,"tools":null})");
}

TEST(DecodeChatRequest, ReadsEveryRecordAndDropsOtherKeys) {
    const auto request = decoded(R"({"model":"m","temperature":0.2,"response_format":{"type":"json"},
      "messages":[
        {"role":"system","content":"be \"brief\"\n","extra":1},
        {"role":"user","content":[{"type":"text","text":"hi"},{"type":"image_url","image_url":{"url":"u"}}]},
        {"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function","x":[],
           "function":{"name":"f","arguments":"{\"a\":1}","y":{}}},{"id":"c2","function":{"name":"g","arguments":""}}]},
        {"role":"tool","tool_call_id":"c1","name":"f","content":"42"}],
      "tools":[{"type":"function","function":{"name":"f"}}],"tool_choice":"auto","stream":true})");
    ASSERT_EQ(request.messages.size(), 4u);
    EXPECT_EQ(request.messages[0].content->text(), "be \"brief\"\n");
    EXPECT_EQ(request.messages[1].content->parts().text,
              R"([{"text":"hi","type":"text"},{"image_url":{"url":"u"},"type":"image_url"}])");
    EXPECT_FALSE(request.messages[2].content);
    const std::vector<ToolCall> calls{{"c1", "function", {"f", "{\"a\":1}"}}, {"c2", std::nullopt, {"g", ""}}};
    EXPECT_EQ(request.messages[2].tool_calls, calls);
    EXPECT_EQ(request.messages[3], (ChatMessage{"tool", MessageContent{MessageContent::Text("42")}, std::nullopt, "c1", "f"}));
    ASSERT_TRUE(request.tools);
    EXPECT_EQ(request.tools->at(0).text, R"({"function":{"name":"f"},"type":"function"})");
    EXPECT_EQ(request.tool_choice, json::HeldValue{R"("auto")"});
    EXPECT_EQ(request.stream, true);
}

TEST(DecodeChatRequest, NullIsTheSameAsAbsentWhereAllowed) {
    const auto request = decoded(R"({"model":"m","tools":null,"tool_choice":null,"stream":null,
      "messages":[{"role":"user","content":null,"tool_calls":null,"tool_call_id":null,"name":null}]})");
    EXPECT_EQ(request, request_for("m", {message("user")}));
}

TEST(DecodeChatRequest, ArrayForms) {
    EXPECT_EQ(decoded(R"(["m"])"), request_for("m"));
    const auto request = decoded(R"(["m",[["user","hi"],["assistant",null,[["c",null,["f","{}"]]]]],null,null,false])");
    EXPECT_EQ(request.messages.at(0), message("user", "hi"));
    EXPECT_EQ(request.messages.at(1).tool_calls, (std::vector<ToolCall>{{"c", std::nullopt, {"f", "{}"}}}));
    EXPECT_EQ(request.stream, false);
}

TEST(DecodeChatRequest, Rejections) {
    using C = json::Error::Category;
    const struct { std::string_view body, error; C category; } cases[] = {
        {R"({})", "missing field `model` at line 1 column 2", C::Data},
        {R"({"messages":[]})", "missing field `model` at line 1 column 15", C::Data},
        {R"({"model":5})", "model: invalid type: integer `5`, expected a string at line 1 column 10", C::Data},
        {R"({"model":"m","model":"n"})", "duplicate field `model` at line 1 column 20", C::Data},
        {R"({"model":"m","messages":null})",
         "messages: invalid type: null, expected a sequence at line 1 column 28", C::Data},
        {R"({"model":"m","stream":"true"})",
         "stream: invalid type: string \"true\", expected a boolean at line 1 column 28", C::Data},
        {R"({"model":"m","tools":{}})", "tools: invalid type: map, expected a sequence at line 1 column 21", C::Data},
        {R"({"model":"m","messages":[5]})",
         "messages[0]: invalid type: integer `5`, expected struct ChatMessage at line 1 column 26", C::Data},
        {R"({"model":"m","messages":[{"content":"x"}]})",
         "messages[0]: missing field `role` at line 1 column 40", C::Data},
        {R"({"model":"m","messages":[{"role":"user","content":{"type":"text"}}]})",
         "messages[0].content: data did not match any variant of untagged enum MessageContent at line 1 column 66",
         C::Data},
        {R"({"model":"m","messages":[{"role":"user","content":5,"name":"x"}]})",
         "messages[0].content: data did not match any variant of untagged enum MessageContent at line 1 column 51",
         C::Data},
        // Refused content is placed where its message stops reading: past a closing brace right after it.
        {R"({"model":"m","messages":[{"role":"user","content":true}]})",
         "messages[0].content: data did not match any variant of untagged enum MessageContent at line 1 column 55",
         C::Data},
        {R"({"model":"m","messages":[{"role":"a","tool_calls":{}}]})",
         "messages[0].tool_calls: invalid type: map, expected a sequence at line 1 column 50", C::Data},
        {R"({"model":"m","messages":[{"role":"a","tool_calls":[1]}]})",
         "messages[0].tool_calls[0]: invalid type: integer `1`, expected struct ToolCall at line 1 column 52", C::Data},
        {R"({"model":"m","messages":[{"role":"a","tool_calls":[{"id":"c"}]}]})",
         "messages[0].tool_calls[0]: missing field `function` at line 1 column 61", C::Data},
        {R"({"model":"m","messages":[{"role":"a","tool_calls":[{"id":"c","function":"f"}]}]})",
         "messages[0].tool_calls[0].function: invalid type: string \"f\", expected struct ToolCallFunction at line 1 column 75",
         C::Data},
        {R"({"model":"m","messages":[{"role":"a","tool_calls":[{"id":"c","function":{"name":"f","arguments":{"a":1}}}]}]})",
         "messages[0].tool_calls[0].function.arguments: invalid type: map, expected a string at line 1 column 96", C::Data},
        {R"({"model":"m","messages":[{"role":"a","tool_calls":[{"id":"c","function":{"arguments":"{}"}}]}]})",
         "messages[0].tool_calls[0].function: missing field `name` at line 1 column 90", C::Data},
        {R"([])", "invalid length 0, expected struct ChatCompletionRequest with 5 elements at line 1 column 2", C::Data},
        {R"(["m",[[]]])",
         "[1][0]: invalid length 0, expected struct ChatMessage with 5 elements at line 1 column 8", C::Data},
        {R"(["m",[["a",null,[["c","function"]]]]])",
         "[1][0][2][0]: invalid length 2, expected struct ToolCall with 3 elements at line 1 column 33", C::Data},
        {R"(["m",[["a",null,[["c"]]]]])",
         "[1][0][2][0]: invalid length 1, expected struct ToolCall with 3 elements at line 1 column 22", C::Data},
        {R"(["m",[["a",null,[["c",null,["f"]]]]]])",
         "[1][0][2][0][2]: invalid length 1, expected struct ToolCallFunction with 2 elements at line 1 column 32", C::Data},
        {R"(["m",[],null,null,null,1])", "trailing characters at line 1 column 24", C::Syntax},
        {R"({"model":"m","messages":[{"role":"a"},]})", "messages: trailing comma at line 1 column 39", C::Syntax},
        {R"({"model":"m","tools":[{"f":{"b":[1,}}}]})", "tools[0].f.b[1]: expected value at line 1 column 36", C::Syntax},
        {R"({"model":"m"} {})", "trailing characters at line 1 column 15", C::Syntax},
        {R"({"model":"m")", "EOF while parsing an object at line 1 column 12", C::Eof},
    };
    for (const auto& c : cases) {
        const auto result = decode_chat_request(c.body);
        ASSERT_FALSE(result) << c.body;
        EXPECT_EQ(result.error().text_with_path(), c.error) << c.body;
        EXPECT_EQ(result.error().category, c.category) << c.body;
    }
}

TEST(DecodeChatRequest, LongStringsSurviveWhole) {
    std::string text(1 << 20, 'a');
    text[1000] = '\xC3';
    text[1001] = '\xA9';
    const std::string body = R"({"model":"m","messages":[{"role":"user","content":")" + text + R"(\n\"x\""}]})";
    const auto request = decoded(body);
    EXPECT_EQ(request.messages.at(0).content->text(), text + "\n\"x\"");
}

}  // namespace
}  // namespace morvel::chat
