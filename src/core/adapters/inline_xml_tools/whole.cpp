#include "adapters/inline_xml_tools/whole.hpp"

#include "adapters/inline_xml_tools/completion_stamp.hpp"
#include "chat/codec.hpp"
#include "json/value.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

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

void edit_choice_contents(nlohmann::json& body, std::string_view member, const ToolCallPattern& pattern,
                          bool numbered) {
    if (!body.is_object()) return;
    const auto choices = body.find("choices");
    if (choices == body.end() || !choices->is_array()) return;
    for (nlohmann::json& choice : *choices) {
        if (!choice.is_object()) continue;
        const auto target = choice.find(member);
        if (target == choice.end() || !target->is_object()) continue;
        const auto content = target->find("content");
        if (content == target->end() || !content->is_string()) continue;
        Extraction extraction = extract_tool_calls(content->get_ref<const std::string&>(), pattern);
        if (extraction.calls.empty()) continue;
        // Built member by member: nlohmann's initializer lists copy every value they hold.
        nlohmann::json::array_t calls;
        calls.reserve(extraction.calls.size());
        for (std::size_t i = 0; i < extraction.calls.size(); ++i) {
            chat::ToolCall& call = extraction.calls[i];
            nlohmann::json::object_t function;
            function.emplace("arguments", std::move(call.function.arguments));
            function.emplace("name", std::move(call.function.name));
            nlohmann::json::object_t value;
            value.emplace("function", std::move(function));
            value.emplace("id", std::move(call.id));
            if (numbered) value.emplace("index", i);
            value.emplace("type", "function");
            calls.emplace_back(std::move(value));
        }
        (*target)["content"] = std::move(extraction.content);
        (*target)["tool_calls"] = std::move(calls);
    }
}

std::expected<std::string, std::string> convert_whole_response(std::string_view upstream_text, std::string_view model,
                                                               const ToolCallPattern& pattern) {
    // nlohmann reports what it cannot represent by throwing; that is this conversion's one error.
    try {
        auto body = json::parse_value(upstream_text);
        if (!body) return wrap_text(upstream_text, model, pattern);
        edit_choice_contents(*body, "message", pattern, false);
        return json::dump(*body);
    } catch (const nlohmann::json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace morvel::adapters::inline_xml_tools
