/*
 * Builds the benchmark inputs by repeating fixed pieces of text until a size is reached, so the
 * same arguments give the same bytes on every run. Sizes are approximate: whole pieces are
 * appended and the closing text comes after the size check. JSON is put together by hand, so text
 * placed inside a string must already be escaped or be escaped on the way in; the constants come
 * in both forms, and mixing them up would yield bodies that do not decode.
 */
#include "texts.hpp"

#include <algorithm>
#include <string_view>

namespace morvel::bench {
namespace {

// Already escaped for JSON: the bytes hold a backslash before each quote and a backslash with a
// letter for tab and line break, so it can go between quotes as it stands.
constexpr std::string_view kProse =
    "The quick brown fox jumps over the lazy dog; caf\xC3\xA9 na\xC3\xAFve \xE2\x80\x94 "
    "numbers 12345, quotes \\\"like this\\\", a tab\\t and a line\\n. ";
// Raw model text with real quotes and a real line break, so it needs escaping before it enters a
// JSON string. The lone '<' looks like the start of a tag without being one.
constexpr std::string_view kPlain =
    "The quick brown fox jumps over the lazy dog; caf\xC3\xA9 na\xC3\xAFve \xE2\x80\x94 "
    "numbers 12345, \"quotes\" and < angle > brackets.\n";
constexpr std::string_view kTag =
    "<tool_use> name=\"read_file\" id=\"call_7\">\n{\"path\": \"src/main.cpp\", \"lines\": [1, 40]}\n"
    "</tool_use>\n";

// Escaped JSON string content of about `bytes` bytes.
std::string long_string(std::size_t bytes) {
    // Whole copies are appended, so the result may run past the request by almost one copy, but it
    // does not end inside an escape or a UTF-8 sequence.
    std::string s;
    while (s.size() < bytes) s += kProse;
    return s;
}

}  // namespace

std::string chat_request_body(std::size_t bytes) {
    // Small bodies get short turns so that some fit at all: a 1 KiB request uses turns of 160
    // bytes, a 1 MiB request turns of 16 KiB.
    const std::size_t turn = bytes < 4096 ? 160 : 16 * 1024;
    std::string body =
        "{\"model\":\"bench\",\"stream\":false,\"tools\":[{\"type\":\"function\",\"function\":"
        "{\"name\":\"get_time\",\"description\":\"Current time in a city\",\"parameters\":"
        "{\"type\":\"object\",\"properties\":{\"city\":{\"type\":\"string\"}},"
        "\"required\":[\"city\"]}}}],\"messages\":[{\"role\":\"system\",\"content\":\"You are a "
        "helpful assistant.\"}";
    // The 64 leaves room for the JSON around a turn. Adding on the left avoids the unsigned wrap
    // that bytes - turn would give for a tiny request, which here gets just the system message.
    for (bool user = true; body.size() + turn + 64 < bytes; user = !user) {
        body += ",{\"role\":\"";
        body += user ? "user" : "assistant";
        body += "\",\"content\":\"" + long_string(turn) + "\"}";
    }
    body += "]}";
    return body;
}

std::string agent_request_body(std::size_t tools) {
    std::string body =
        "{\"model\":\"bench\",\"stream\":false,\"messages\":[{\"role\":\"system\",\"content\":\"You are a "
        "coding agent.\"},{\"role\":\"user\",\"content\":\"Fix the failing test.\"}],\"tools\":[";
    for (std::size_t i = 0; i < tools; ++i) {
        // The number makes each tool's name distinct: tool_0, tool_1 and so on.
        const std::string n = std::to_string(i);
        if (i) body += ',';
        body +=
            "{\"type\":\"function\",\"function\":{\"name\":\"tool_" + n + "\",\"description\":\"Reads a range of "
            "lines from a file in the workspace.\\nReturns them with their line numbers.\",\"parameters\":"
            "{\"type\":\"object\",\"properties\":{\"path\":{\"type\":\"string\",\"description\":\"The file's path, "
            "relative to the workspace root.\"},\"start_line\":{\"type\":\"integer\",\"minimum\":1,\"description\":"
            "\"The first line to read.\"},\"end_line\":{\"type\":\"integer\",\"minimum\":1,\"description\":\"The last "
            "line to read.\"},\"mode\":{\"type\":\"string\",\"enum\":[\"text\",\"hex\"],\"default\":\"text\"}},"
            "\"required\":[\"path\"],\"additionalProperties\":false}}}";
    }
    body += "]}";
    return body;
}

std::string model_text(std::size_t bytes, bool tags) {
    std::string text;
    while (text.size() < bytes) {
        // The plain line is 110 bytes, so a full run is 2200 bytes. The inner size check cuts the
        // last run short, yet a tag still follows it when tags are asked for.
        for (int i = 0; i < 20 && text.size() < bytes; ++i) text += kPlain;
        if (tags) text += kTag;
    }
    return text;
}

std::string event_stream(std::size_t bytes) {
    std::string out;
    for (int n = 0; out.size() < bytes; ++n) {
        // Events 24, 49, 74 and so on carry a complete tag in one content string, so a converter
        // that looks at each event alone can still find it. Both texts are escaped already.
        std::string content = n % 25 == 24
            ? "<tool_use> name=\\\"get_time\\\" id=\\\"c" + std::to_string(n) + "\\\">{}</tool_use>"
            : "word" + std::to_string(n) + " and some more \\\"text\\\" ";
        out += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":"
               "1700000000,\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
               content + "\"},\"finish_reason\":null}]}\n\n";
    }
    out += "data: [DONE]\n\n";
    return out;
}

std::vector<std::string> token_event_stream(std::size_t bytes, bool dense) {
    // Dense: a sentence, a tag, and again, so that about one event in two belongs to a tag or the
    // '<' of a sentence. Otherwise a tag and then 2 KiB of prose, and again.
    const std::string text = dense ? std::string(kPlain) + std::string(kTag) : std::string(kTag) + model_text(2048, false);
    std::vector<std::string> events;
    std::size_t size = 0;
    for (std::size_t at = 0, n = 0; size < bytes; ++n) {
        // The text starts over when used up, so a short text can fill a stream of any length.
        if (at >= text.size()) at = 0;
        // Takes 1, 2, 3, then 4 bytes in turn. The end then moves past UTF-8 continuation bytes
        // (10xxxxxx), since a character split over two events would leave invalid UTF-8 in both;
        // an event may thus hold a little more than 4 bytes.
        std::size_t end = std::min(text.size(), at + n % 4 + 1);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        std::string content;
        for (const char c : std::string_view(text).substr(at, end - at)) {
            // A quote or backslash gets a backslash before it; a line break becomes two
            // characters, as JSON allows no raw control character in a string.
            if (c == '"' || c == '\\') content += '\\';
            if (c == '\n') content += "\\n";
            else content += c;
        }
        at = end;
        events.push_back("data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"created\":"
                         "1700000000,\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
                         content + "\"},\"finish_reason\":null}]}\n\n");
        // Counts the whole event, envelope included, so the requested size is that of the stream
        // and the content is a small part of it.
        size += events.back().size();
    }
    events.push_back("data: [DONE]\n\n");
    return events;
}

}  // namespace morvel::bench
