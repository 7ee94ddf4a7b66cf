/*
 * Decodes a chat request through tables that pair each key with a need and a function reading its
 * value into a field. The request's table reads messages through the message table, which reads
 * tool calls through theirs, and each failure travels back up as the Result. A table has to stand
 * above the one whose functions name it. The request's table also answers is_request_key, so
 * decoding and the choice of other members share one list of keys.
 */
#include "chat/decode.hpp"

#include <algorithm>

#include "json/decoder.hpp"

namespace morvel::chat {
namespace {

using json::Decoder;
using json::Need;
using json::Result;

// Gives the decoder's member function the shape read_optional calls: decoder first, then the
// target.
Result<void> read_string(Decoder& d, std::string& out) { return d.read_string(out); }

// Untagged: a string is `Text`, an array is `Parts`; any other value is read whole and refused.
Result<void> read_content(Decoder& d, MessageContent& content) {
    if (d.next_is('"')) return d.read_string(content.value.emplace<MessageContent::Text>());
    json::HeldValue value;
    if (auto read = d.read_held_value(value); !read) return read;
    // The value has been read whole by now, so broken JSON inside it is reported as such, and only
    // a well-formed value such as 12 or {"a":1} gets the mismatch. An empty array passes and
    // becomes Parts.
    if (!value.text.starts_with('[')) {
        return std::unexpected(Decoder::mismatch("data did not match any variant of untagged enum MessageContent"));
    }
    content.value.emplace<MessageContent::Parts>(std::move(value));
    return {};
}

const json::Record<ToolCallFunction, 2> kToolCallFunction{"ToolCallFunction", {{
    {"name", Need::Required, [](Decoder& d, ToolCallFunction& f) { return d.read_string(f.name); }},
    {"arguments", Need::Required, [](Decoder& d, ToolCallFunction& f) { return d.read_string(f.arguments); }},
}}};

const json::Record<ToolCall, 3> kToolCall{"ToolCall", {{
    {"id", Need::Required, [](Decoder& d, ToolCall& c) { return d.read_string(c.id); }},
    {"type", Need::InArray, [](Decoder& d, ToolCall& c) { return d.read_optional(c.type, read_string); }},
    {"function", Need::Required, [](Decoder& d, ToolCall& c) { return d.read_record(kToolCallFunction, c.function); }},
}}};

const json::Record<ChatMessage, 5> kChatMessage{"ChatMessage", {{
    {"role", Need::Required, [](Decoder& d, ChatMessage& m) { return d.read_string(m.role); }},
    {"content", Need::Optional, [](Decoder& d, ChatMessage& m) { return d.read_optional(m.content, read_content); }},
    {"tool_calls", Need::Optional,
     [](Decoder& d, ChatMessage& m) {
         return d.read_optional(m.tool_calls, [](Decoder& d, std::vector<ToolCall>& calls) {
             return d.read_sequence([&](std::size_t) { return d.read_record(kToolCall, calls.emplace_back()); });
         });
     }},
    {"tool_call_id", Need::Optional, [](Decoder& d, ChatMessage& m) { return d.read_optional(m.tool_call_id, read_string); }},
    {"name", Need::Optional, [](Decoder& d, ChatMessage& m) { return d.read_optional(m.name, read_string); }},
}}};

// other_members has no row here: decoding leaves it empty, and read_other_members fills it in a
// separate pass.
const json::Record<ChatCompletionRequest, 5> kChatCompletionRequest{"ChatCompletionRequest", {{
    {"model", Need::Required, [](Decoder& d, ChatCompletionRequest& r) { return d.read_string(r.model); }},
    {"messages", Need::Optional,
     [](Decoder& d, ChatCompletionRequest& r) {
         // Room for a short conversation at once, not one grown from a single message.
         return d.read_sequence([&](std::size_t index) {
             // Done at the first element, so an empty array reserves nothing; a ninth message
             // makes the vector grow as usual.
             if (index == 0) r.messages.reserve(8);
             return d.read_record(kChatMessage, r.messages.emplace_back());
         });
     }},
    {"tools", Need::Optional,
     [](Decoder& d, ChatCompletionRequest& r) {
         return d.read_optional(r.tools, [](Decoder& d, std::vector<json::HeldValue>& tools) {
             // Tools are kept as JSON text without a look at their shape, and write_body later
             // appends that text.
             return d.read_sequence([&](std::size_t) { return d.read_held_value(tools.emplace_back()); });
         });
     }},
    {"tool_choice", Need::Optional,
     [](Decoder& d, ChatCompletionRequest& r) {
         return d.read_optional(r.tool_choice, [](Decoder& d, json::HeldValue& v) { return d.read_held_value(v); });
     }},
    {"stream", Need::Optional,
     [](Decoder& d, ChatCompletionRequest& r) {
         return d.read_optional(r.stream, [](Decoder& d, bool& b) { return d.read_bool(b); });
     }},
}}};

}  // namespace

json::Result<ChatCompletionRequest> decode_chat_request(std::string_view body) {
    return json::decode_document<ChatCompletionRequest>(
        body, [](Decoder& d, ChatCompletionRequest& r) { return d.read_record(kChatCompletionRequest, r); });
}

// Compares exactly, so "Model" is not a request key. read_other_members skips the keys found here;
// a key added to the table is therefore no longer forwarded as held, and write_body has to write
// it.
bool is_request_key(std::string_view key) {
    return std::ranges::any_of(kChatCompletionRequest.fields, [&](const auto& field) { return field.key == key; });
}

}  // namespace morvel::chat
