/*
 * Writes a whole server-sent event by appending JSON pieces to `out`, leaving out the delta
 * members that would be empty.
 */
#include "adapters/inline_xml_tools/own_chunk.hpp"

#include "chat/writer.hpp"
#include "json/value_writer.hpp"

namespace morvel::adapters::inline_xml_tools {
void write_own_chunk(std::string& out, const StampSource& stamps, std::string_view model, std::string_view index,
                     std::string_view content, const std::vector<chat::ToolCall>& calls, bool made_calls) {
    out += "data: ";
    write_stamped_head(out, stamps, "chat.completion.chunk", model);
    out += ",\"choices\":[{\"index\":";
    // Appended without quoting, as it is JSON text already: a string index must bring its own
    // quotes.
    out += index;
    out += ",\"delta\":{\"role\":\"assistant\"";
    if (!content.empty()) {
        out += ",\"content\":";
        json::write_string(out, content);
    }
    if (!calls.empty()) {
        out += ",\"tool_calls\":";
        chat::write_tool_calls(out, calls, chat::KeyOrder::Declared, 0);
    }
    out += "},\"finish_reason\":";
    // Decided by the flag and not by `calls`, so a chunk without calls can still finish with
    // "tool_calls".
    out += made_calls ? "\"tool_calls\"" : "\"stop\"";
    out += "}]}\n\n";
}

}  // namespace morvel::adapters::inline_xml_tools
