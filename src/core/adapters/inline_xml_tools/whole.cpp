#include "adapters/inline_xml_tools/whole.hpp"

#include "adapters/inline_xml_tools/completion_stamp.hpp"
#include "chat/codec.hpp"
#include "json/value.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

// Each choice whose message content holds tags gets that content without them and the calls;
// everything else stays as the upstream sent it.
void edit_choices(nlohmann::json& body, const ToolCallPattern& pattern) {
    if (!body.is_object()) return;
    const auto choices = body.find("choices");
    if (choices == body.end() || !choices->is_array()) return;
    for (nlohmann::json& choice : *choices) {
        if (!choice.is_object()) continue;
        const auto message = choice.find("message");
        if (message == choice.end() || !message->is_object()) continue;
        const auto content = message->find("content");
        if (content == message->end() || !content->is_string()) continue;
        Extraction extraction = extract_tool_calls(content->get_ref<const std::string&>(), pattern);
        if (extraction.calls.empty()) continue;
        nlohmann::json calls = nlohmann::json::array();
        for (const chat::ToolCall& call : extraction.calls) calls.push_back(tool_call_value(call));
        (*message)["content"] = std::move(extraction.content);
        (*message)["tool_calls"] = std::move(calls);
    }
}

// A chat.completion object around model text, keys in their fixed order.
std::string wrap_text(std::string_view text, std::string_view model, const ToolCallPattern& pattern) {
    Extraction extraction = extract_tool_calls(text, pattern);
    const bool has_calls = !extraction.calls.empty();
    chat::ChatMessage message;
    message.role = "assistant";
    message.content = chat::MessageContent{std::move(extraction.content)};
    if (has_calls) message.tool_calls = std::move(extraction.calls);

    std::string out = "{\"id\":";
    json::write_string(out, new_completion_id());
    out += ",\"object\":\"chat.completion\",\"created\":";
    out += std::to_string(created_now());
    out += ",\"model\":";
    json::write_string(out, model);
    out += ",\"choices\":[{\"index\":0,\"message\":";
    chat::write_message(out, message);
    out += ",\"finish_reason\":";
    out += has_calls ? "\"tool_calls\"" : "\"stop\"";
    out += "}]}";
    return out;
}

}  // namespace

nlohmann::json tool_call_value(const chat::ToolCall& call) {
    return {
        {"function", {{"arguments", call.function.arguments}, {"name", call.function.name}}},
        {"id", call.id},
        {"type", "function"},
    };
}

std::expected<std::string, std::string> convert_whole_response(std::string_view upstream_text, std::string_view model,
                                                               const ToolCallPattern& pattern) {
    // nlohmann reports what it cannot represent by throwing; that is this conversion's one error.
    try {
        auto body = json::parse_value(upstream_text);
        if (!body) return wrap_text(upstream_text, model, pattern);
        edit_choices(*body, pattern);
        return json::dump(*body);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace morvel::adapters::inline_xml_tools
