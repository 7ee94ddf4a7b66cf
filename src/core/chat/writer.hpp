// Writing the chat records: every key always present (absent as null), compact. Written directly,
// keys follow the declared order; written as a body sent upstream, the keys of every object come
// out in ascending order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "chat/records.hpp"

namespace morvel::chat {

// The request as an upstream body: keys sorted at every depth.
std::string write_request_body(const ChatCompletionRequest& request);

// Compact JSON text of a content's parts array (keys sorted), or the text itself.
std::string content_text(const MessageContent& content);

enum class KeyOrder { Declared, Sorted };

// One message. Declared order: role, content, tool_calls, tool_call_id, name; sorted order:
// content, name, role, tool_call_id, tool_calls. Its calls are written in the same order.
void write_message(std::string& out, const ChatMessage& message, KeyOrder order);

// One tool call. Declared order: index, id, type, function{name, arguments}; sorted order:
// function{arguments, name}, id, index, type. "index" is there only when `index` is given (a
// streamed delta's call).
void write_tool_call(std::string& out, const ToolCall& call, KeyOrder order, std::optional<std::size_t> index);
// The calls as a JSON array, each with its "index" counting from `first_index` when one is given.
void write_tool_calls(std::string& out, const std::vector<ToolCall>& calls, KeyOrder order,
                      std::optional<std::size_t> first_index);

}  // namespace morvel::chat
