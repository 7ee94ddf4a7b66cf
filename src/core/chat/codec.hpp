// Reading chat requests with the record rules, and writing the chat records: every key always
// present (absent as null), compact. Written directly, keys follow the declared order; written as
// a body sent upstream, the keys of every object come out in ascending order.
#pragma once

#include <string>
#include <string_view>

#include "chat/records.hpp"
#include "json/error.hpp"

namespace morvel::chat {

json::Result<ChatCompletionRequest> decode_chat_request(std::string_view body);

// The request as an upstream body: keys sorted at every depth.
std::string write_request_body(const ChatCompletionRequest& request);

// Compact JSON text of a content's parts array (keys sorted), or the text itself.
std::string content_text(const MessageContent& content);

// Declared key order: role, content, tool_calls, tool_call_id, name.
void write_message(std::string& out, const ChatMessage& message);
// Declared key order: id, type, function{name, arguments}.
void write_tool_call(std::string& out, const ToolCall& call);

}  // namespace morvel::chat
