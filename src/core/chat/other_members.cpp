// Reading the client's other top-level members, apart from the decoding of the request itself so
// that the decoder's hot path is compiled as it is without them.
#include "chat/other_members.hpp"

#include "chat/decode.hpp"

#include <algorithm>
#include <iterator>

#include "json/decoder.hpp"
#include "json/value_writer.hpp"

namespace morvel::chat {

void read_other_members(std::string_view body, ChatCompletionRequest& request) {
    json::Decoder d(body);
    if (!d.next_is('{')) return;  // the array form holds the five values only
    auto& members = request.other_members;
    auto read = d.read_map([&](std::string_view key) {
        if (is_request_key(key)) return d.skip_value();
        return d.read_held_value(members.emplace_back(std::string(key), json::HeldValue{}).second);
    });
    if (!read) {  // not a document decode_chat_request accepted: nothing is forwarded
        members.clear();
        return;
    }
    // In key order; of equal keys, the one given last is kept.
    std::ranges::stable_sort(members, {}, &std::pair<std::string, json::HeldValue>::first);
    auto kept = members.begin();
    for (auto member = members.begin(); member != members.end(); ++member) {
        if (std::next(member) != members.end() && std::next(member)->first == member->first) continue;
        if (kept != member) *kept = std::move(*member);
        ++kept;
    }
    members.erase(kept, members.end());
}

void OtherMembersWriter::key(std::string& out, std::string_view text) {
    const std::size_t quote = text.find('"');
    const std::string_view key = text.substr(quote + 1, text.find('"', quote + 1) - quote - 1);
    out += text.substr(0, quote);
    for (; next_ != end_ && std::string_view(next_->first) < key; ++next_) {
        json::write_string(out, next_->first);
        out += ':';
        out += next_->second.text;
        out += ',';
    }
    out += text.substr(quote);
}

void OtherMembersWriter::rest(std::string& out) {
    for (; next_ != end_; ++next_) {
        out += ',';
        json::write_string(out, next_->first);
        out += ':';
        out += next_->second.text;
    }
}

}  // namespace morvel::chat
