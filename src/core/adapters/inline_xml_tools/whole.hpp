// Whole (non-streamed) answers of an inline-tool upstream: tool-call tags in the model's text become
// standard tool calls. A chat completion object is edited in place; any other text is taken as the
// model's answer and wrapped in a completion object of its own.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "adapters/inline_xml_tools/extract.hpp"

namespace morvel::adapters::inline_xml_tools {

// The client body, or the writer's description of a value it could not write.
std::expected<std::string, std::string> convert_whole_response(std::string_view upstream_text, std::string_view model,
                                                               const ToolCallPattern& pattern);

// Appends `text`, one JSON document, in compact form with keys in order, and with one edit: in
// every element of its "choices" array, the object under `member` ("message" or "delta") whose
// string "content" holds tags gets that content without them and the calls as its "tool_calls"
// (each {"function":{"arguments","name"},"id","type"}, with its position as "index" when
// `numbered`). Everything else stays as it was. Appends nothing and returns false when `text` is
// not JSON.
bool write_edited_choices(std::string& out, std::string_view text, std::string_view member,
                          const ToolCallPattern& pattern, bool numbered);

// The calls as the text of a "tool_calls" array: each {"function":{"arguments","name"},"id","type"}
// in key order, with "index" counting from `first_index` when one is given.
std::string calls_text(const std::vector<chat::ToolCall>& calls, std::optional<std::size_t> first_index);

}  // namespace morvel::adapters::inline_xml_tools
