// The client's top-level members other than the five request keys: read from the body, and
// written in their sorted places among the keys of an upstream body.
#pragma once

#include <string>
#include <string_view>

#include "chat/records.hpp"

namespace morvel::chat {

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

}  // namespace morvel::chat
