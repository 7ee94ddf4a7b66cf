/*
 * Turns one client message into a bare role and text. unchanged_text decides whether the message
 * needs rewriting, and rewrite_message asks it first, so only tool results and assistant messages
 * with tool calls reach the code that builds tags. Both kinds share one tag layout and differ in
 * the open and close texts taken from the profile.
 */
#include "adapters/inline_xml_tools/history.hpp"

#include "chat/writer.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

// "{open} {name_attribute}=\"{name}\" {id_attribute}=\"{id}\">\n{body}\n{close}"
std::string tag(std::string_view open, const config::ToolFormatProfile& profile, std::string_view name,
                std::string_view id, std::string_view body, std::string_view close) {
    std::string out;
    out.append(open).append(" ").append(profile.name_attribute).append("=\"").append(name);
    out.append("\" ").append(profile.id_attribute).append("=\"").append(id).append("\">\n");
    out.append(body).append("\n").append(close);
    return out;
}

}  // namespace

std::string message_text(const chat::ChatMessage& message) {
    return message.content ? chat::content_text(*message.content) : std::string();
}

// The view refers to text inside `message`, so it must not outlive it. An empty view means there
// is nothing to say; nullopt means the message has to be rewritten.
std::optional<std::string_view> unchanged_text(const chat::ChatMessage& message) {
    if ((message.role == "assistant" && message.tool_calls) || message.role == "tool") return std::nullopt;
    if (!message.content) return std::string_view();
    return message.content->is_text() ? std::string_view(message.content->text())
                                      : std::string_view(message.content->parts().text);
}

UpstreamMessage rewrite_message(const chat::ChatMessage& message, const config::ToolFormatProfile& profile,
                                const StampSource& stamps) {
    if (const auto text = unchanged_text(message)) return {message.role, std::string(*text)};
    if (message.role == "tool") {
        // Only an absent id is replaced; one that is present but empty is kept.
        const std::string id = message.tool_call_id ? *message.tool_call_id : stamps.uuid();
        return {"user", tag(profile.tool_result_open, profile, message.name.value_or("tool"), id, message_text(message),
                            profile.tool_result_close)};
    }
    // An assistant's message with tool calls.
    std::string content = message_text(message);
    // The dereference holds because unchanged_text returned nothing and the role is not "tool",
    // which leaves an assistant message whose tool_calls is set. An empty list adds no tag.
    for (const chat::ToolCall& call : *message.tool_calls) {
        content += '\n';
        content += tag(profile.tool_call_open, profile, call.function.name, call.id, call.function.arguments,
                       profile.tool_call_close);
    }
    return {"assistant", std::move(content)};
}

}  // namespace morvel::adapters::inline_xml_tools
