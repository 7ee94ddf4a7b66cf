// A chat.completion.chunk event that the adapter writes itself (for text that did not arrive in an
// event of the upstream's, or that was still held when the upstream ended), keys in fixed order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adapters/inline_xml_tools/stamp_source.hpp"
#include "chat/records.hpp"

namespace morvel::adapters::inline_xml_tools {

// Appends "data: {...}\n\n" with one choice: `index` is its JSON text; the delta has "role"
// "assistant", `content` when not empty and `calls` numbered from 0 when there are any;
// "finish_reason" is "tool_calls" when `made_calls`, else "stop". Its id and time come from `stamps`.
void write_own_chunk(std::string& out, const StampSource& stamps, std::string_view model, std::string_view index,
                     std::string_view content, const std::vector<chat::ToolCall>& calls, bool made_calls);

}  // namespace morvel::adapters::inline_xml_tools
