/*
 * Pins down, byte for byte, what goes upstream: the prompt that explains the tool format, the JSON
 * body, and the chat history rewritten into pairs of role and content. build_upstream_body brings
 * the other two together, with the system prompts ahead of the rewritten messages and the optional
 * tool keys present or absent by rule. Stamps are passed in by the tests, so that ids made up for
 * tool results are known beforehand.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "adapters/inline_xml_tools/history.hpp"
#include "adapters/inline_xml_tools/prompt.hpp"
#include "json/value_reader.hpp"

#include "fixed_stamps.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

using chat::ChatMessage;
using chat::MessageContent;

MessageContent text(std::string value) { return MessageContent{std::move(value)}; }

ChatMessage message(std::string role, std::optional<MessageContent> content) {
    return {.role = std::move(role), .content = std::move(content), .tool_calls = std::nullopt,
            .tool_call_id = std::nullopt, .name = std::nullopt};
}

// The type key comes before function here but after it in the expected texts, so the tests also
// see the keys being sorted. The parse result is dereferenced during start-up, so the literal has
// to be valid JSON.
const std::vector<json::HeldValue> kTools = {
    *json::parse_held(R"({"type": "function", "function": {"name": "get_time", "parameters": {}}})")};

TEST(ToolPrompt, FiveLinesForDefaultAndCustomProfiles) {
    EXPECT_EQ(tool_prompt_text(config::ToolFormatProfile{}, kTools),
              "You may call tools using the following XML format.\n"
              "Call: <tool_use> name=\"TOOL_NAME\" id=\"CALL_ID\">ARGUMENTS_JSON</tool_use>\n"
              "Result: <tool_result> name=\"TOOL_NAME\" id=\"CALL_ID\">result body</tool_result>\n"
              "Available tools JSON schema:\n"
              R"([{"function":{"name":"get_time","parameters":{}},"type":"function"}])");

    config::ToolFormatProfile custom;
    custom.tool_call_open = "[[call";
    custom.tool_call_close = "]]";
    custom.tool_result_open = "[[result";
    custom.tool_result_close = "]]!";
    custom.name_attribute = "fn";
    custom.id_attribute = "ref";
    EXPECT_EQ(tool_prompt_text(custom, {}),
              "You may call tools using the following XML format.\n"
              "Call: [[call fn=\"TOOL_NAME\" ref=\"CALL_ID\">ARGUMENTS_JSON]]\n"
              "Result: [[result fn=\"TOOL_NAME\" ref=\"CALL_ID\">result body]]!\n"
              "Available tools JSON schema:\n"
              "[]");
}

TEST(UpstreamBody, KeysAndPresenceRules) {
    config::NamedProfile profile;
    // The blank and the empty entry give no message at all, and the middle one is sent as "Be
    // brief." without its outer white space.
    profile.additional_system_prompts = {"   ", " Be brief.\n", ""};
    chat::ChatCompletionRequest request;
    request.model = "m";
    // No name is set, so the rewritten result carries name="tool" in its place.
    ChatMessage result = message("tool", text("r"));
    result.tool_call_id = "c";
    request.messages = {message("system", text("own")), message("user", text(" hi ")), result};

    // No tools: no tool prompt, the additional prompt trimmed, messages rewritten, stream false.
    EXPECT_EQ(build_upstream_body(request, profile, fixed_stamps()),
              R"({"messages":[{"content":"Be brief.","role":"system"},{"content":"own","role":"system"},)"
              R"({"content":" hi ","role":"user"},)"
              R"({"content":"<tool_result> name=\"tool\" id=\"c\">\nr\n</tool_result>","role":"user"}],)"
              R"("model":"m","stream":false})");

    // Empty tools with native tools allowed: no tool prompt, "tools":[] sent.
    request.tools = std::vector<json::HeldValue>{};
    request.stream = true;
    profile.tool_format_profile.allow_native_tools = true;
    // With no prompts and no messages left, an empty messages array shows that an empty tool list
    // adds no tool prompt.
    profile.additional_system_prompts = {};
    request.messages = {};
    EXPECT_EQ(build_upstream_body(request, profile, fixed_stamps()), R"({"messages":[],"model":"m","stream":true,"tools":[]})");

    // tool_choice without native tools: sent alone; the tool prompt leads the messages.
    request.tools = kTools;
    // The held value is JSON text, so the inner quotes are part of it and it goes out as the
    // string "auto".
    request.tool_choice = json::HeldValue{"\"auto\""};
    request.stream = false;
    profile.tool_format_profile.allow_native_tools = false;
    // Taken from the function itself, so this part checks where the prompt goes and not its
    // wording. The dump calls below add the JSON escapes for its quotes and line feeds.
    const std::string prompt = tool_prompt_text(profile.tool_format_profile, kTools);
    std::string expected = R"({"messages":[{"content":)" + nlohmann::json(prompt).dump() +
                           R"(,"role":"system"}],"model":"m","stream":false,"tool_choice":"auto"})";
    EXPECT_EQ(build_upstream_body(request, profile, fixed_stamps()), expected);

    // Native tools allowed: the prompt is still added and the tools go along, keys sorted inside.
    profile.tool_format_profile.allow_native_tools = true;
    expected = R"({"messages":[{"content":)" + nlohmann::json(prompt).dump() +
               R"(,"role":"system"}],"model":"m","stream":false,"tool_choice":"auto",)"
               R"("tools":[{"function":{"name":"get_time","parameters":{}},"type":"function"}]})";
    EXPECT_EQ(build_upstream_body(request, profile, fixed_stamps()), expected);
}

TEST(HistoryRewrite, Rules) {
    const config::ToolFormatProfile profile;
    // Sets tool_calls even when the list is empty, so that a present but empty list is covered
    // too; it leaves the content as it is.
    const auto with_calls = [](std::optional<MessageContent> content, std::vector<chat::ToolCall> calls) {
        ChatMessage m = message("assistant", std::move(content));
        m.tool_calls = std::move(calls);
        return m;
    };
    // One call lacks a type and the other has one, and the written tag shows neither. The spaces
    // around the second call's arguments must come out unchanged.
    const chat::ToolCall time_call{.id = "call_1", .type = std::nullopt, .function = {"get_time", "{}"}};
    const chat::ToolCall other_call{.id = "call_2", .type = "function", .function = {"f", " {\"a\": 1} "}};
    ChatMessage tool_result = message("tool", text("sunny"));
    tool_result.tool_call_id = "call_1";
    // A copy, so the name is the sole difference: the tag says lookup with it and tool without it.
    ChatMessage named_result = tool_result;
    named_result.name = "lookup";
    // The role is compared with regard to case, so this message passes through as an ordinary one
    // despite its call id.
    ChatMessage capital_tool = message("Tool", text("x"));
    capital_tool.tool_call_id = "call_1";
    // A line feed stands before each call's tag, so absent content gives a text that begins with a
    // line feed.
    const struct {
        const char* name;
        ChatMessage in;
        UpstreamMessage out;
    } cases[] = {
        {"one call", with_calls(text("Checking."), {time_call}),
         {"assistant", "Checking.\n<tool_use> name=\"get_time\" id=\"call_1\">\n{}\n</tool_use>"}},
        {"absent content", with_calls(std::nullopt, {time_call}),
         {"assistant", "\n<tool_use> name=\"get_time\" id=\"call_1\">\n{}\n</tool_use>"}},
        {"two calls", with_calls(text("a"), {time_call, other_call}),
         {"assistant", "a\n<tool_use> name=\"get_time\" id=\"call_1\">\n{}\n</tool_use>\n"
                       "<tool_use> name=\"f\" id=\"call_2\">\n {\"a\": 1} \n</tool_use>"}},
        {"empty call list", with_calls(text("Hi"), {}), {"assistant", "Hi"}},
        {"tool result", tool_result, {"user", "<tool_result> name=\"tool\" id=\"call_1\">\nsunny\n</tool_result>"}},
        {"named tool result", named_result,
         {"user", "<tool_result> name=\"lookup\" id=\"call_1\">\nsunny\n</tool_result>"}},
        {"role Tool is not a tool result", capital_tool, {"Tool", "x"}},
        {"white space kept", message("user", text("  x \n")), {"user", "  x \n"}},
        {"parts as compact JSON", message("user", MessageContent{*json::parse_held(R"([{"type": "text", "text": "hi"}])")}),
         {"user", R"([{"text":"hi","type":"text"}])"}},
        {"absent content", message("system", std::nullopt), {"system", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_message(c.in, profile, fixed_stamps()), c.out) << c.name;
}

TEST(HistoryRewrite, ToolResultsWithoutIdGetFreshIds) {
    const ChatMessage result = message("tool", text("r"));
    // Both rewrites have to share this source. The missing id is made anew each time and not
    // remembered, so the same message gets uuid-1 and then uuid-2; a new source per rewrite would
    // give uuid-1 twice.
    const StampSource stamps = counting_stamps();
    const auto rewritten = [&] { return rewrite_message(result, config::ToolFormatProfile{}, stamps).content; };
    EXPECT_EQ(rewritten(), "<tool_result> name=\"tool\" id=\"uuid-1\">\nr\n</tool_result>");
    EXPECT_EQ(rewritten(), "<tool_result> name=\"tool\" id=\"uuid-2\">\nr\n</tool_result>");
}

}  // namespace
}  // namespace morvel::adapters::inline_xml_tools
