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

// Whether `key` is one of the five keys of a ChatCompletionRequest.
bool is_request_key(std::string_view key);

// Reads the top-level members of `body` other than the five keys into `request.other_members`; of
// a key given twice, the later value is kept. `body` is the document decode_chat_request read into
// `request`, so reading it once more cannot fail.
void read_other_members(std::string_view body, ChatCompletionRequest& request);

// The upstream body writers put their own keys through one of these two. `key(out, text)` appends
// `text`, which holds one of the body's own keys in quotes (`],"model":`); `rest(out)` comes
// before the closing brace.

// A request without other members: the texts as they are.
struct OwnKeysWriter {
    void key(std::string& out, std::string_view text) { out += text; }
    void rest(std::string&) {}
};

// The client's other members, each in its sorted place among the body's own keys: in front of the
// quote of each own key, the members left whose keys sort before it, each as `"key":value,`; at
// the end, those left, each as `,"key":value`.
class OtherMembersWriter {
public:
    using Members = decltype(ChatCompletionRequest::other_members);
    explicit OtherMembersWriter(const Members& members) : next_(members.begin()), end_(members.end()) {}
    void key(std::string& out, std::string_view text);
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
