/*
 * Edits the request it was given by value and hands that copy back, so a caller's own object
 * changes only if it was moved in.
 */
#include "adapters/pass_through/tools_policy.hpp"

#include <string>

#include "chat/writer.hpp"

namespace morvel::adapters {

ToolsPolicy tools_policy(std::string_view text) { return text == "strip" ? ToolsPolicy::Strip : ToolsPolicy::Forward; }

chat::ChatCompletionRequest apply_tools_policy(chat::ChatCompletionRequest request, ToolsPolicy policy) {
    if (policy != ToolsPolicy::Strip) return request;
    request.tools.reset();
    request.tool_choice.reset();
    std::erase_if(request.other_members, [](const auto& member) { return member.first == "parallel_tool_calls"; });
    for (chat::ChatMessage& message : request.messages) {
        if (message.role == "tool") {
            // Label and body are taken before the name and content they come from are overwritten:
            // name "search" with content "42" becomes the user text "[Tool result for search] 42".
            // Absent content gives an empty body.
            const std::string label = message.name.value_or("tool");
            const std::string body = message.content ? chat::content_text(*message.content) : std::string();
            message.role = "user";
            message.content = chat::MessageContent{"[Tool result for " + label + "] " + body};  // contract: strip rewrite
            message.tool_call_id.reset();
            message.name.reset();
        }
        message.tool_calls.reset();
    }
    return request;
}

}  // namespace morvel::adapters
