// Whole (non-streamed) answers of an inline-tool upstream: tool-call tags in the model's text become
// standard tool calls. A chat completion object is edited in place; any other text is taken as the
// model's answer and wrapped in a completion object of its own.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "adapters/inline_xml_tools/extract.hpp"

namespace morvel::adapters::inline_xml_tools {

// The client body, or the writer's description of a value it could not write.
std::expected<std::string, std::string> convert_whole_response(std::string_view upstream_text, std::string_view model,
                                                               const ToolCallPattern& pattern);

// A call as a held JSON value: {"function":{"arguments","name"},"id","type":"function"}.
nlohmann::json tool_call_value(const chat::ToolCall& call);

}  // namespace morvel::adapters::inline_xml_tools
