#include "adapters/inline_xml_tools/whole.hpp"

#include <algorithm>

#include "chat/writer.hpp"
#include "json/decoder.hpp"
#include "json/value_writer.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

// A chat.completion object around model text, keys in their fixed order.
std::string wrap_text(std::string_view text, std::string_view model, const ToolCallPattern& pattern,
                      const StampSource& stamps) {
    Extraction extraction = extract_tool_calls(text, pattern);
    const bool has_calls = !extraction.calls.empty();
    chat::ChatMessage message;
    message.role = "assistant";
    message.content = chat::MessageContent{std::move(extraction.content)};
    if (has_calls) message.tool_calls = std::move(extraction.calls);

    std::string out;
    write_stamped_head(out, stamps, "chat.completion", model);
    out += ",\"choices\":[{\"index\":0,\"message\":";
    chat::write_message(out, message, chat::KeyOrder::Declared);
    out += ",\"finish_reason\":";
    out += has_calls ? "\"tool_calls\"" : "\"stop\"";
    out += "}]}";
    return out;
}

// The object under a choice's member. Only its last "content" counts, as only the last of equal
// keys is kept; when that is a string with tags, the calls go in as "tool_calls", replacing any.
json::Result<void> write_message(json::Decoder& d, std::string& out, const ToolCallPattern& pattern, bool numbered) {
    std::optional<std::string> calls;
    return d.write_held_object(
        out,
        [&](std::string_view key) -> json::Result<void> {
            if (key != "content") return d.write_held(out);
            calls.reset();
            if (!d.next_is('"')) return d.write_held(out);
            std::string content;
            if (auto read = d.read_string(content); !read) return read;
            Extraction extraction = extract_tool_calls(content, pattern);
            if (extraction.calls.empty()) {
                // Left as it was, not trimmed (contract: content trimmed only with calls).
                json::write_string(out, content);
                return {};
            }
            json::write_string(out, extraction.content);
            chat::write_tool_calls(calls.emplace(), extraction.calls, chat::KeyOrder::Sorted,
                                   numbered ? std::optional<std::size_t>(0) : std::nullopt);
            return {};
        },
        [&]() -> json::Decoder::AddedMember {
            if (!calls) return std::nullopt;
            return std::pair<std::string_view, std::string>("tool_calls", std::move(*calls));
        });
}

// The document, with the objects on the path "choices", any element, `member` read by
// write_message and everything else held as it is.
json::Result<void> write_edited(json::Decoder& d, std::string& out, std::string_view member,
                                const ToolCallPattern& pattern, bool numbered) {
    const auto none = [] { return json::Decoder::AddedMember(); };
    if (!d.next_is('{')) return d.write_held(out);
    return d.write_held_object(
        out,
        [&](std::string_view key) -> json::Result<void> {
            if (key != "choices" || !d.next_is('[')) return d.write_held(out);
            return d.write_held_array(out, [&](std::size_t) -> json::Result<void> {
                if (!d.next_is('{')) return d.write_held(out);
                return d.write_held_object(
                    out,
                    [&](std::string_view key) -> json::Result<void> {
                        if (key != member || !d.next_is('{')) return d.write_held(out);
                        return write_message(d, out, pattern, numbered);
                    },
                    none);
            });
        },
        none);
}

// Whether the strings of a JSON text may hold a tag once decoded. For strings that hold only the
// short escapes (\" \\ \b \f \n \r \t), they may not when the text lacks the open text and
// that has no byte those escapes stand for.
bool may_hold_tag(std::string_view text, const ToolCallPattern& pattern) {
    const std::string& open = pattern.open_text();
    const bool escapable = std::ranges::any_of(
        open, [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
    return escapable || text.find(open) != std::string_view::npos;
}

}  // namespace

bool write_edited_choices(std::string& out, std::string_view text, std::string_view member,
                          const ToolCallPattern& pattern, bool numbered) {
    const std::size_t start = out.size();
    json::Decoder decoder(text);
    // A document without tags is only put in key order: in one pass when its strings are plain,
    // as then their decoded text holds no tag either.
    const bool plain = !may_hold_tag(text, pattern) && decoder.write_held_if_plain(out);
    if (decoder.finish(plain ? json::Result<void>() : write_edited(decoder, out, member, pattern, numbered))) return true;
    out.resize(start);
    return false;
}

std::string convert_whole_response(std::string_view upstream_text, std::string_view model,
                                   const ToolCallPattern& pattern, const StampSource& stamps) {
    std::string out;
    if (!write_edited_choices(out, upstream_text, "message", pattern, false)) {
        return wrap_text(upstream_text, model, pattern, stamps);
    }
    return out;
}

}  // namespace morvel::adapters::inline_xml_tools
