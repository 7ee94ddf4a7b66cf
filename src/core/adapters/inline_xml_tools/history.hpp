// Rewriting the client's conversation for an upstream without native tool calling: earlier tool
// calls become call tags in the assistant's text and tool results become user messages wrapped in
// result tags, in the tag vocabulary that the tool prompt teaches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "chat/records.hpp"
#include "adapters/inline_xml_tools/stamp_source.hpp"
#include "config/records.hpp"

namespace morvel::adapters::inline_xml_tools {

// A message as sent upstream: only a role and a text.
struct UpstreamMessage {
    std::string role;
    std::string content;

    bool operator==(const UpstreamMessage&) const = default;
};

// The text form of a message's content: empty when absent, a text unchanged, parts as compact JSON.
std::string message_text(const chat::ChatMessage& message);

// The content text of a message that goes upstream as it is: any but a tool result or an
// assistant's message with tool calls. Nothing for those two.
std::optional<std::string_view> unchanged_text(const chat::ChatMessage& message);

// One client message rewritten; tool results without a call id get a fresh UUID from `stamps`.
UpstreamMessage rewrite_message(const chat::ChatMessage& message, const config::ToolFormatProfile& profile,
                                const StampSource& stamps);

}  // namespace morvel::adapters::inline_xml_tools
