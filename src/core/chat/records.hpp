// Request-side records of the chat-completions protocol. Optional members make no difference
// between a missing key and a null; held JSON values are kept uninterpreted.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "json/held.hpp"

namespace morvel::chat {

struct ToolCallFunction {
    std::string name;
    std::string arguments;

    bool operator==(const ToolCallFunction&) const = default;
};

struct ToolCall {
    std::string id;
    std::optional<std::string> type;
    ToolCallFunction function;

    bool operator==(const ToolCall&) const = default;
};

// Untagged: `Text` when the JSON value is a string, `Parts` (a JSON array, elements held as they
// are) when it is an array.
struct MessageContent {
    using Text = std::string;
    using Parts = json::HeldValue;  // always an array
    std::variant<Text, Parts> value;

    bool is_text() const { return value.index() == 0; }
    const Text& text() const { return std::get<0>(value); }
    const Parts& parts() const { return std::get<1>(value); }

    bool operator==(const MessageContent&) const = default;
};

struct ChatMessage {
    std::string role;
    std::optional<MessageContent> content;
    std::optional<std::vector<ToolCall>> tool_calls;
    std::optional<std::string> tool_call_id;
    std::optional<std::string> name;

    bool operator==(const ChatMessage&) const = default;
};

struct ChatCompletionRequest {
    std::string model;
    std::vector<ChatMessage> messages;
    std::optional<std::vector<json::HeldValue>> tools;
    std::optional<json::HeldValue> tool_choice;
    std::optional<bool> stream;
    // The client's other top-level members, each held, in ascending order of their keys, each key
    // once; read only for an endpoint that forwards them (read_other_members), else empty.
    std::vector<std::pair<std::string, json::HeldValue>> other_members;

    bool operator==(const ChatCompletionRequest&) const = default;
};

}  // namespace morvel::chat
