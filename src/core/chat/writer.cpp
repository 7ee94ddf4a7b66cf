#include "chat/codec.hpp"
#include "json/value.hpp"

namespace morvel::chat {
namespace {

void write_optional_string(std::string& out, const std::optional<std::string>& value) {
    if (value) json::write_string(out, *value); else out += "null";
}

void write_content(std::string& out, const std::optional<MessageContent>& content) {
    if (!content) { out += "null"; return; }
    if (content->is_text()) json::write_string(out, content->text());
    else out += content->parts().text;
}

// Sorted key order: function{arguments, name}, id, type.
void write_tool_call_sorted(std::string& out, const ToolCall& call) {
    out += "{\"function\":{\"arguments\":";
    json::write_string(out, call.function.arguments);
    out += ",\"name\":";
    json::write_string(out, call.function.name);
    out += "},\"id\":";
    json::write_string(out, call.id);
    out += ",\"type\":";
    write_optional_string(out, call.type);
    out += '}';
}

// Sorted key order: content, name, role, tool_call_id, tool_calls.
void write_message_sorted(std::string& out, const ChatMessage& message) {
    out += "{\"content\":";
    write_content(out, message.content);
    out += ",\"name\":";
    write_optional_string(out, message.name);
    out += ",\"role\":";
    json::write_string(out, message.role);
    out += ",\"tool_call_id\":";
    write_optional_string(out, message.tool_call_id);
    out += ",\"tool_calls\":";
    if (!message.tool_calls) {
        out += "null";
    } else {
        out += '[';
        for (std::size_t i = 0; i < message.tool_calls->size(); ++i) {
            if (i) out += ',';
            write_tool_call_sorted(out, (*message.tool_calls)[i]);
        }
        out += ']';
    }
    out += '}';
}

}  // namespace

std::string write_request_body(const ChatCompletionRequest& request) {
    std::string out;
    out += "{\"messages\":[";
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        if (i) out += ',';
        write_message_sorted(out, request.messages[i]);
    }
    out += "],\"model\":";
    json::write_string(out, request.model);
    out += ",\"stream\":";
    out += !request.stream ? "null" : (*request.stream ? "true" : "false");
    out += ",\"tool_choice\":";
    out += request.tool_choice ? request.tool_choice->text : "null";
    out += ",\"tools\":";
    if (!request.tools) {
        out += "null";
    } else {
        out += '[';
        for (std::size_t i = 0; i < request.tools->size(); ++i) {
            if (i) out += ',';
            out += (*request.tools)[i].text;
        }
        out += ']';
    }
    out += '}';
    return out;
}

std::string content_text(const MessageContent& content) {
    return content.is_text() ? content.text() : content.parts().text;
}

void write_tool_call(std::string& out, const ToolCall& call) {
    out += "{\"id\":";
    json::write_string(out, call.id);
    out += ",\"type\":";
    write_optional_string(out, call.type);
    out += ",\"function\":{\"name\":";
    json::write_string(out, call.function.name);
    out += ",\"arguments\":";
    json::write_string(out, call.function.arguments);
    out += "}}";
}

void write_message(std::string& out, const ChatMessage& message) {
    out += "{\"role\":";
    json::write_string(out, message.role);
    out += ",\"content\":";
    write_content(out, message.content);
    out += ",\"tool_calls\":";
    if (!message.tool_calls) {
        out += "null";
    } else {
        out += '[';
        for (std::size_t i = 0; i < message.tool_calls->size(); ++i) {
            if (i) out += ',';
            write_tool_call(out, (*message.tool_calls)[i]);
        }
        out += ']';
    }
    out += ",\"tool_call_id\":";
    write_optional_string(out, message.tool_call_id);
    out += ",\"name\":";
    write_optional_string(out, message.name);
    out += '}';
}

}  // namespace morvel::chat
