// Whole (non-streamed) answers of an inline-tool upstream: tool-call tags in the model's text become
// standard tool calls. A chat completion object is edited in place; any other text is taken as the
// model's answer and wrapped in a completion object of its own.
#pragma once

#include <string>
#include <string_view>

#include "adapters/inline_xml_tools/extract.hpp"
#include "adapters/inline_xml_tools/stamp_source.hpp"

namespace morvel::adapters::inline_xml_tools {

// The client body. A completion object of its own takes its id and time from `stamps`.
std::string convert_whole_response(std::string_view upstream_text, std::string_view model,
                                   const ToolCallPattern& pattern, const StampSource& stamps);

// Appends `text`, one JSON document, in compact form with keys in order, and with one edit: in
// every element of its "choices" array, the object under `member` ("message" or "delta") whose
// string "content" holds tags gets that content without them and the calls as its "tool_calls"
// (each {"function":{"arguments","name"},"id","type"}, with its position as "index" when
// `numbered`). Everything else stays as it was. Appends nothing and returns false when `text` is
// not JSON.
bool write_edited_choices(std::string& out, std::string_view text, std::string_view member,
                          const ToolCallPattern& pattern, bool numbered);

}  // namespace morvel::adapters::inline_xml_tools
