// The upstream body of the inline tool adapter: the tool prompt that teaches the model the tag
// format, the profile's additional system prompts, then the client's conversation rewritten into
// plain messages. Written directly as compact JSON with sorted keys.
#pragma once

#include <string>
#include <vector>

#include "adapters/inline_xml_tools/stamp_source.hpp"
#include "chat/records.hpp"
#include "config/records.hpp"

namespace morvel::adapters::inline_xml_tools {

// Five lines: the call and result formats of `profile`, then `tools` as compact JSON.
std::string tool_prompt_text(const config::ToolFormatProfile& profile, const std::vector<json::HeldValue>& tools);

// Keys "messages", "model", "stream", then "tool_choice" when the request has one and "tools" when
// it has tools and the profile allows native tools. Tool results without a call id get a UUID from
// `stamps`.
std::string build_upstream_body(const chat::ChatCompletionRequest& request, const config::NamedProfile& profile,
                                const StampSource& stamps);

}  // namespace morvel::adapters::inline_xml_tools
