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

// Reads the top-level members of `body` (a document decode_chat_request accepted) other than the
// five keys into `request.other_members`; of a key given twice, the later value is kept.
json::Result<void> read_other_members(std::string_view body, ChatCompletionRequest& request);

// Writes the members of an upstream body that come from the client's other members, each in its
// sorted place among the body's own keys: before each own key, those that sort before it.
class OtherMembersWriter {
public:
    using Members = decltype(ChatCompletionRequest::other_members);
    explicit OtherMembersWriter(const Members& members) : next_(members.begin()), end_(members.end()) {}
    // `"key":value,` for each member left whose key sorts before `key`.
    void before(std::string& out, std::string_view key);
    // `,"key":value` for each member left.
    void rest(std::string& out);

private:
    Members::const_iterator next_, end_;
};

// The request as an upstream body: keys sorted at every depth.
std::string write_request_body(const ChatCompletionRequest& request);

// Compact JSON text of a content's parts array (keys sorted), or the text itself.
std::string content_text(const MessageContent& content);

// Declared key order: role, content, tool_calls, tool_call_id, name.
void write_message(std::string& out, const ChatMessage& message);
// Declared key order: id, type, function{name, arguments}.
void write_tool_call(std::string& out, const ToolCall& call);

}  // namespace morvel::chat
