/*
 * Writes chat records as JSON by appending to a string, with the key orders laid down in the code
 * instead of sorted while running. write_request_body picks a key writer for write_body, which
 * sends each message through write_message in Sorted order; that unfolds into one write_member per
 * key, and tool calls pass through write_tool_calls to write_tool_call. Plain strings are escaped
 * by json::write_string, while held values go in as their own text and so have to be valid JSON
 * already.
 */
#include "chat/writer.hpp"

#include "chat/other_members.hpp"
#include "json/value_writer.hpp"

namespace morvel::chat {
namespace {

using namespace std::string_view_literals;

void write_optional_string(std::string& out, const std::optional<std::string>& value) {
    if (value) json::write_string(out, *value); else out += "null"sv;
}

// Absent content is null but empty text is "". Parts are already JSON, so they go in unquoted;
// escaping them would turn the array into a string.
void write_content(std::string& out, const std::optional<MessageContent>& content) {
    if (!content) { out += "null"sv; return; }
    if (content->is_text()) json::write_string(out, content->text());
    else out += content->parts().text;
}

std::size_t content_size(const MessageContent& content) {
    return content.is_text() ? content.text().size() : content.parts().text.size();
}

// The order of these names has no effect on the output; the argument lists in write_message set
// it.
enum class MessageKey { Role, Content, ToolCalls, ToolCallId, Name };

// One member of a message, its key with the brace or comma before it; chosen when compiled, so that
// each order is written in one straight run of appends of fixed texts.
template <MessageKey key, bool first>
void write_member(std::string& out, const ChatMessage& message, KeyOrder order) {
    const auto key_text = [&](std::string_view opening, std::string_view following) {
        out += first ? opening : following;
    };
    // The final else stands for Name, so a key added to MessageKey needs a branch of its own or it
    // would be written as "name".
    if constexpr (key == MessageKey::Role) {
        key_text("{\"role\":"sv, ",\"role\":"sv);
        json::write_string(out, message.role);
    } else if constexpr (key == MessageKey::Content) {
        key_text("{\"content\":"sv, ",\"content\":"sv);
        write_content(out, message.content);
    } else if constexpr (key == MessageKey::ToolCalls) {
        key_text("{\"tool_calls\":"sv, ",\"tool_calls\":"sv);
        // An empty list of calls is written as [], only an absent one as null.
        if (message.tool_calls) write_tool_calls(out, *message.tool_calls, order, std::nullopt);
        else out += "null"sv;
    } else if constexpr (key == MessageKey::ToolCallId) {
        key_text("{\"tool_call_id\":"sv, ",\"tool_call_id\":"sv);
        write_optional_string(out, message.tool_call_id);
    } else {
        key_text("{\"name\":"sv, ",\"name\":"sv);
        write_optional_string(out, message.name);
    }
}

template <MessageKey first, MessageKey... rest>
void write_members(std::string& out, const ChatMessage& message, KeyOrder order) {
    // The first key brings the opening brace and the others a comma. The fold runs left to right,
    // so the template arguments are the output order.
    write_member<first, true>(out, message, order);
    (write_member<rest, false>(out, message, order), ...);
    out += '}';
}

// Written once for each kind of key writer, so that a request without other members is written
// as if there were no such members at all.
template <class Keys>
std::string write_body(const ChatCompletionRequest& request, Keys keys) {
    // Room for the texts and the fixed keys around them, so that the body grows at most once more
    // (for escapes).
    std::size_t room = 96 + request.model.size() + (request.tool_choice ? request.tool_choice->text.size() : 0);
    for (const ChatMessage& message : request.messages) {
        room += 96 + message.role.size() + (message.content ? content_size(*message.content) : 0) +
                (message.name ? message.name->size() : 0) + (message.tool_call_id ? message.tool_call_id->size() : 0);
        if (message.tool_calls) {
            for (const ToolCall& call : *message.tool_calls) {
                room += 64 + call.id.size() + call.function.name.size() + call.function.arguments.size();
            }
        }
    }
    if (request.tools) {
        for (const json::HeldValue& tool : *request.tools) room += 1 + tool.text.size();
    }
    // The 4 covers two quotes, a colon and a comma: "seed" with value 7 takes 4 + 4 + 1 = 9 bytes.
    for (const auto& [key, value] : request.other_members) room += 4 + key.size() + value.text.size();
    std::string out;
    out.reserve(room);
    // The own keys have to be passed in ascending order, messages, model, stream, tool_choice,
    // tools, because OtherMembersWriter only moves forward through its members. With a member
    // "seed" of 7, the key text for "stream" comes out as ,"seed":7,"stream": and the commas still
    // fit.
    keys.key(out, "{\"messages\":["sv);
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        if (i) out += ',';
        write_message(out, request.messages[i], KeyOrder::Sorted);
    }
    keys.key(out, "],\"model\":"sv);
    json::write_string(out, request.model);
    keys.key(out, ",\"stream\":"sv);
    // Three states: an absent stream is written as null, not as false.
    out += !request.stream ? "null"sv : (*request.stream ? "true"sv : "false"sv);
    keys.key(out, ",\"tool_choice\":"sv);
    out += request.tool_choice ? request.tool_choice->text : "null";
    keys.key(out, ",\"tools\":"sv);
    if (!request.tools) {
        out += "null"sv;
    } else {
        out += '[';
        for (std::size_t i = 0; i < request.tools->size(); ++i) {
            if (i) out += ',';
            out += (*request.tools)[i].text;
        }
        out += ']';
    }
    // Puts out the members that sort after "tools", such as "top_p"; without this call they would
    // be lost.
    keys.rest(out);
    out += '}';
    return out;
}

}  // namespace

// The five request keys, and the client's other members only when an endpoint forwards them
// (contract: only the five request keys).
std::string write_request_body(const ChatCompletionRequest& request) {
    if (request.other_members.empty()) return write_body(request, OwnKeysWriter{});
    // The writer holds iterators into request.other_members, so that vector has to stay unchanged
    // until the body is written.
    return write_body(request, OtherMembersWriter(request.other_members));
}

std::string content_text(const MessageContent& content) {
    return content.is_text() ? content.text() : content.parts().text;
}

void write_tool_call(std::string& out, const ToolCall& call, KeyOrder order, std::optional<std::size_t> index) {
    // Reads *index without a check, so it may be called only where index is set.
    const auto write_index = [&] {
        out += "\"index\":"sv;
        out += std::to_string(*index);
    };
    if (order == KeyOrder::Sorted) {
        out += "{\"function\":{\"arguments\":"sv;
        json::write_string(out, call.function.arguments);
        out += ",\"name\":"sv;
        json::write_string(out, call.function.name);
        out += "},\"id\":"sv;
        json::write_string(out, call.id);
        // "index" sorts after "id" and before "type", hence its place here; in declared order it
        // comes first, with its comma behind it.
        if (index) {
            out += ',';
            write_index();
        }
        out += ",\"type\":"sv;
        write_optional_string(out, call.type);
        out += '}';
        return;
    }
    out += '{';
    if (index) {
        write_index();
        out += ',';
    }
    out += "\"id\":"sv;
    json::write_string(out, call.id);
    out += ",\"type\":"sv;
    write_optional_string(out, call.type);
    out += ",\"function\":{\"name\":"sv;
    json::write_string(out, call.function.name);
    out += ",\"arguments\":"sv;
    json::write_string(out, call.function.arguments);
    out += "}}"sv;
}

void write_tool_calls(std::string& out, const std::vector<ToolCall>& calls, KeyOrder order,
                      std::optional<std::size_t> first_index) {
    out += '[';
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (i) out += ',';
        // Numbers run on from first_index: starting at 2, the second call gets 3. Without a
        // first_index the calls carry no "index" key.
        write_tool_call(out, calls[i], order, first_index ? std::optional(*first_index + i) : std::nullopt);
    }
    out += ']';
}

void write_message(std::string& out, const ChatMessage& message, KeyOrder order) {
    using enum MessageKey;
    // Sorted means by byte: "tool_call_id" comes before "tool_calls" because '_' is less than 's'.
    // A new key needs its right place in both lists.
    if (order == KeyOrder::Sorted) write_members<Content, Name, Role, ToolCallId, ToolCalls>(out, message, order);
    else write_members<Role, Content, ToolCalls, ToolCallId, Name>(out, message, order);
}

}  // namespace morvel::chat
