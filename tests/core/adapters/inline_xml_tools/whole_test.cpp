#include <gtest/gtest.h>

#include "adapters/inline_xml_tools/whole.hpp"

#include "fixed_stamps.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

const ToolCallPattern& default_pattern() {
    static const ToolCallPattern pattern{config::ToolFormatProfile{}};
    return pattern;
}

std::string convert(std::string_view text) { return convert_whole_response(text, "m", default_pattern(), fixed_stamps()); }

TEST(ConvertWholeResponse, CompletionObjectsAreEditedInPlace) {
    const struct {
        const char* name;
        std::string upstream, client;
    } cases[] = {
        {"plain content: keys sorted, nothing added",
         R"({"id":"x","choices":[{"message":{"role":"assistant","content":" Hello "},"index":0}],"usage":{"b":1,"a":2}})",
         R"({"choices":[{"index":0,"message":{"content":" Hello ","role":"assistant"}}],"id":"x","usage":{"a":2,"b":1}})"},
        {"a tag becomes a call; finish_reason stays",
         R"({"choices":[{"finish_reason":"stop","message":{"content":"Sure.\n<tool_use> name=\"get_time\" id=\"c1\">\n{}\n</tool_use>","role":"assistant"}}]})",
         R"({"choices":[{"finish_reason":"stop","message":{"content":"Sure.","role":"assistant",)"
         R"("tool_calls":[{"function":{"arguments":"{}","name":"get_time"},"id":"c1","type":"function"}]}}]})"},
        {"native calls with null content untouched",
         R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"n"}]}}]})",
         R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"n"}]}}]})"},
        {"each choice gets its own calls",
         R"({"choices":[{"message":{"content":"<tool_use> name=\"a\" id=\"1\">{}</tool_use>"}},)"
         R"({"message":{"content":"x<tool_use> name=\"b\" id=\"2\">[]</tool_use>","tool_calls":"old"}},"junk",{"delta":{}}]})",
         R"({"choices":[{"message":{"content":"","tool_calls":[{"function":{"arguments":"{}","name":"a"},"id":"1","type":"function"}]}},)"
         R"({"message":{"content":"x","tool_calls":[{"function":{"arguments":"[]","name":"b"},"id":"2","type":"function"}]}},"junk",{"delta":{}}]})"},
        {"of equal keys the later counts, for choices and content alike",
         R"({"choices":[],"choices":[{"message":{"content":"<tool_use> name=\"a\" id=\"1\">{}</tool_use>","content":"k"},)"
         R"("message":{"tool_calls":1,"content":1,"content":"<tool_use> name=\"b\" id=\"2\">{}</tool_use>","tool_calls":2}}]})",
         R"({"choices":[{"message":{"content":"","tool_calls":[{"function":{"arguments":"{}","name":"b"},"id":"2","type":"function"}]}}]})"},
        {"a tag spelt with \\u escapes is found all the same",
         R"({"choices":[{"message":{"content":"\u003ctool_use\u003E name=\"a\" id=\"1\">{}</tool_use>"}}]})",
         R"({"choices":[{"message":{"content":"","tool_calls":[{"function":{"arguments":"{}","name":"a"},"id":"1","type":"function"}]}}]})"},
        {"without tags, of equal keys the later counts",
         R"({"choices":[{"message":{"content":"a\n\"b\"","content":"c < d"}, "index": 0}], "id": "x"})",
         R"({"choices":[{"index":0,"message":{"content":"c < d"}}],"id":"x"})"},
        {"error object re-keyed", R"({"error": {"message": "x", "code": 1}})", R"({"error":{"code":1,"message":"x"}})"},
        {"other JSON", " [1, 2] ", "[1,2]"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.upstream), c.client) << c.name;
}

TEST(ConvertWholeResponse, PlainTextIsWrapped) {
    const auto wrapped = [](std::string content, std::string calls, std::string finish) {
        return R"({"id":"chatcmpl-uuid","object":"chat.completion","created":1700000000,"model":"m","choices":[{"index":0,"message":)"
               R"({"role":"assistant","content":)" + content + R"(,"tool_calls":)" + calls +
               R"(,"tool_call_id":null,"name":null},"finish_reason":")" + finish + R"("}]})";
    };
    const struct {
        const char* name;
        std::string upstream, client;
    } cases[] = {
        {"text", " just text\n", wrapped(R"("just text")", "null", "stop")},
        {"one tag only", R"(<tool_use> name="get_time" id="c1">{}</tool_use>)",
         wrapped(R"("")", R"([{"id":"c1","type":"function","function":{"name":"get_time","arguments":"{}"}}])", "tool_calls")},
        {"empty body", "", wrapped(R"("")", "null", "stop")},
        {"not quite JSON", R"({"a":1} x)", wrapped(R"("{\"a\":1} x")", "null", "stop")},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.upstream), c.client) << c.name;
}

TEST(ConvertWholeResponse, EachWrapGetsItsOwnIdAndACurrentTime) {
    const StampSource stamps = counting_stamps();
    const auto wrap = [&] { return convert_whole_response("text", "m", default_pattern(), stamps); };
    const std::string first = wrap(), second = wrap();
    EXPECT_TRUE(first.starts_with(R"({"id":"chatcmpl-uuid-1","object":"chat.completion","created":1,)")) << first;
    EXPECT_TRUE(second.starts_with(R"({"id":"chatcmpl-uuid-2","object":"chat.completion","created":2,)")) << second;
    EXPECT_EQ(convert_whole_response(R"({"id":"x"})", "m", default_pattern(), stamps), R"({"id":"x"})");
    EXPECT_TRUE(wrap().starts_with(R"({"id":"chatcmpl-uuid-3","object":"chat.completion","created":3,)"));
}

}  // namespace
}  // namespace morvel::adapters::inline_xml_tools
