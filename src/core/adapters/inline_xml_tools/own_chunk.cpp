#include "adapters/inline_xml_tools/own_chunk.hpp"

#include "adapters/inline_xml_tools/completion_stamp.hpp"
#include "json/value.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

// ToolCallDelta in its fixed key order: index, id, type, function{name, arguments}.
void write_tool_call_delta(std::string& out, std::size_t index, const chat::ToolCall& call) {
    out += "{\"index\":";
    out += std::to_string(index);
    out += ",\"id\":";
    json::write_string(out, call.id);
    out += ",\"type\":\"function\",\"function\":{\"name\":";
    json::write_string(out, call.function.name);
    out += ",\"arguments\":";
    json::write_string(out, call.function.arguments);
    out += "}}";
}

}  // namespace

void write_own_chunk(std::string& out, std::string_view model, std::string_view index, std::string_view content,
                     const std::vector<chat::ToolCall>& calls, bool made_calls) {
    out += "data: {\"id\":";
    json::write_string(out, new_completion_id());
    out += ",\"object\":\"chat.completion.chunk\",\"created\":";
    out += std::to_string(created_now());
    out += ",\"model\":";
    json::write_string(out, model);
    out += ",\"choices\":[{\"index\":";
    out += index;
    out += ",\"delta\":{\"role\":\"assistant\"";
    if (!content.empty()) {
        out += ",\"content\":";
        json::write_string(out, content);
    }
    if (!calls.empty()) {
        out += ",\"tool_calls\":[";
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (i) out += ',';
            write_tool_call_delta(out, i, calls[i]);
        }
        out += ']';
    }
    out += "},\"finish_reason\":";
    out += made_calls ? "\"tool_calls\"" : "\"stop\"";
    out += "}]}\n\n";
}

}  // namespace morvel::adapters::inline_xml_tools
