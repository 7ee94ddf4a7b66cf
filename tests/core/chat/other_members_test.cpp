// The client's other top-level members: read from the body again, then written into both
// adapters' upstream bodies, each in its sorted place among the body's own keys.
#include <gtest/gtest.h>

#include "adapters/inline_xml_tools/prompt.hpp"
#include "adapters/pass_through/tools_policy.hpp"
#include "chat/decode.hpp"
#include "chat/other_members.hpp"
#include "chat/writer.hpp"

#include "../adapters/inline_xml_tools/fixed_stamps.hpp"

namespace morvel::chat {
namespace {

using adapters::inline_xml_tools::build_upstream_body;
using adapters::inline_xml_tools::fixed_stamps;

ChatCompletionRequest with_others(std::string_view body) {
    auto request = decode_chat_request(body);
    EXPECT_TRUE(request) << body;
    if (!request) return {};
    read_other_members(body, *request);
    return std::move(*request);
}

TEST(OtherMembers, ReadHeldAndPlacedAmongTheBodyKeys) {
    const struct { const char* name; std::string body; std::string pass_through; std::string inline_body; } cases[] = {
        {"none", R"({"model":"m"})",
         R"({"messages":[],"model":"m","stream":null,"tool_choice":null,"tools":null})",
         R"({"messages":[],"model":"m","stream":false})"},
        {"before, between and after the own keys",
         R"({"zeta":[{"b":1,"a":"é"}],"model":"m","max_tokens":9,"a":null,"seed":1,"stream":true,"temperature":0.2,)"
         R"("tool_choice":"auto","top_p":1.0,"messages_x":{"y":{"d":[],"c":"\u00e9\n"}}})",
         R"({"a":null,"max_tokens":9,"messages":[],"messages_x":{"y":{"c":"é\n","d":[]}},"model":"m","seed":1,"stream":true,)"
         R"("temperature":0.2,"tool_choice":"auto","tools":null,"top_p":1.0,"zeta":[{"a":"é","b":1}]})",
         R"({"a":null,"max_tokens":9,"messages":[],"messages_x":{"y":{"c":"é\n","d":[]}},"model":"m","seed":1,"stream":true,)"
         R"("temperature":0.2,"tool_choice":"auto","top_p":1.0,"zeta":[{"a":"é","b":1}]})"},
        {"a key given twice keeps the later value", R"({"stop":["a"],"model":"m","stop":"b"})",
         R"({"messages":[],"model":"m","stop":"b","stream":null,"tool_choice":null,"tools":null})",
         R"({"messages":[],"model":"m","stop":"b","stream":false})"},
        {"keys in byte order, escaped as written", R"({"model":"m","\u00e9":1,"Z":2,"t\"q":3})",
         R"({"Z":2,"messages":[],"model":"m","stream":null,"t\"q":3,"tool_choice":null,"tools":null,"é":1})",
         R"({"Z":2,"messages":[],"model":"m","stream":false,"t\"q":3,"é":1})"},
        {"the array form has none", R"(["m",[],null,null,true])",
         R"({"messages":[],"model":"m","stream":true,"tool_choice":null,"tools":null})",
         R"({"messages":[],"model":"m","stream":true})"},
    };
    for (const auto& c : cases) {
        const ChatCompletionRequest request = with_others(c.body);
        EXPECT_EQ(write_request_body(request), c.pass_through) << c.name;
        EXPECT_EQ(build_upstream_body(request, config::NamedProfile{}, fixed_stamps()), c.inline_body) << c.name;
    }
}

TEST(OtherMembers, InlineBodyPlacesThemAroundItsOptionalKeys) {
    config::NamedProfile native;
    native.tool_format_profile.allow_native_tools = true;
    const ChatCompletionRequest request = with_others(R"({"model":"m","tools":[],"tool_choice":"none","tool_x":1,"u":2})");
    EXPECT_EQ(build_upstream_body(request, native, fixed_stamps()),
              R"({"messages":[],"model":"m","stream":false,"tool_choice":"none","tool_x":1,"tools":[],"u":2})");
    EXPECT_EQ(build_upstream_body(request, config::NamedProfile{}, fixed_stamps()),
              R"({"messages":[],"model":"m","stream":false,"tool_choice":"none","tool_x":1,"u":2})");
}

TEST(OtherMembers, StripAlsoDropsParallelToolCalls) {
    const std::string body = R"({"model":"m","parallel_tool_calls":false,"tools":[{"type":"function"}],"user":"u"})";
    EXPECT_EQ(write_request_body(adapters::apply_tools_policy(with_others(body), adapters::ToolsPolicy::Strip)),
              R"({"messages":[],"model":"m","stream":null,"tool_choice":null,"tools":null,"user":"u"})");
    EXPECT_EQ(write_request_body(adapters::apply_tools_policy(with_others(body), adapters::ToolsPolicy::Forward)),
              R"({"messages":[],"model":"m","parallel_tool_calls":false,"stream":null,"tool_choice":null,)"
              R"("tools":[{"type":"function"}],"user":"u"})");
}

}  // namespace
}  // namespace morvel::chat
