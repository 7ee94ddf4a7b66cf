/*
 * Builds the request body in one string, in the order the JSON needs, without a document tree in
 * between. build_upstream_body picks the key writer, and write_body then appends system messages,
 * conversation and remaining keys in a single pass. Messages that need no change are copied
 * straight from the request; the others go through rewrite_message first.
 */
#include "adapters/inline_xml_tools/prompt.hpp"

#include "adapters/inline_xml_tools/history.hpp"
#include "chat/other_members.hpp"
#include "chat/writer.hpp"
#include "json/value_writer.hpp"
#include "text/trim.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

void write_tools(std::string& out, const std::vector<json::HeldValue>& tools) {
    out += '[';
    for (std::size_t i = 0; i < tools.size(); ++i) {
        if (i) out += ',';
        // Each tool is held as JSON text and is copied without being parsed or escaped again.
        out += tools[i].text;
    }
    out += ']';
}

// {"content":...,"role":...}
void write_upstream_message(std::string& out, std::string_view role, std::string_view content) {
    // "content" comes before "role" to keep the keys sorted.
    out += "{\"content\":";
    json::write_string(out, content);
    out += ",\"role\":";
    json::write_string(out, role);
    out += '}';
}

}  // namespace

std::string tool_prompt_text(const config::ToolFormatProfile& profile, const std::vector<json::HeldValue>& tools) {
    // Written into one buffer, sized for the lines of a usual profile and the tools.
    std::size_t tools_size = 2 + tools.size();
    // The starting value covers the brackets and commas: two tools of 10 bytes give 4 + 20 = 24,
    // and the list itself takes 23.
    for (const json::HeldValue& tool : tools) tools_size += tool.text.size();
    std::string out;
    out.reserve(256 + tools_size);
    const auto format_line = [&](std::string_view label, std::string_view open, std::string_view body,
                                 std::string_view close) {
        out.append(label).append(open).append(" ").append(profile.name_attribute).append("=\"TOOL_NAME\" ");
        out.append(profile.id_attribute).append("=\"CALL_ID\">").append(body).append(close);
    };
    out += "You may call tools using the following XML format.\n";
    format_line("Call: ", profile.tool_call_open, "ARGUMENTS_JSON", profile.tool_call_close);
    out += '\n';
    format_line("Result: ", profile.tool_result_open, "result body", profile.tool_result_close);
    out += "\nAvailable tools JSON schema:\n";
    write_tools(out, tools);
    return out;
}

namespace {

// Written once for each kind of key writer, so that a request without other members is written
// as if there were no such members at all.
template <class Keys>
std::string write_body(const chat::ChatCompletionRequest& request, const config::NamedProfile& profile,
                       const StampSource& stamps, Keys keys) {
    const config::ToolFormatProfile& format = profile.tool_format_profile;
    // An empty list counts as no tools here, so no prompt is written, yet the "tools" key below
    // tests only for presence and would still be written as [].
    const bool has_tools = request.tools && !request.tools->empty();
    const std::string tool_prompt = has_tools ? tool_prompt_text(format, *request.tools) : std::string();
    // Room for the texts the body is mostly made of, their escapes and the JSON around them, so
    // that the body is not copied as it grows.
    std::size_t room = 128 + tool_prompt.size();
    // A message to be rewritten counts as 32 bytes only, since its text is not built yet; the sum
    // is an estimate and the string can still grow.
    for (const chat::ChatMessage& message : request.messages) room += 32 + unchanged_text(message).value_or("").size();
    for (const auto& [key, value] : request.other_members) room += 4 + key.size() + value.text.size();
    std::string out;
    // An eighth is added as slack: a room of 800 reserves 900.
    out.reserve(room + room / 8);
    // The calls on `keys` must stay in sorted key order, with rest() after the last of them and
    // before the closing brace.
    keys.key(out, "{\"messages\":[");
    bool first = true;
    const auto add = [&](std::string_view role, std::string_view content) {
        if (!first) out += ',';
        first = false;
        write_upstream_message(out, role, content);
    };
    if (has_tools) add("system", tool_prompt);
    for (const std::string& prompt : profile.additional_system_prompts) {
        // A prompt of white space alone gives no message, and the others are sent trimmed.
        const std::string_view trimmed = text::trim(prompt);
        if (!trimmed.empty()) add("system", trimmed);
    }
    for (const chat::ChatMessage& message : request.messages) {
        // Most messages go as they are, written straight from the request.
        if (const auto text = unchanged_text(message)) {
            add(message.role, *text);
            continue;
        }
        // The rewritten strings are local, which is enough because add copies them into `out` at
        // once.
        const UpstreamMessage rewritten = rewrite_message(message, format, stamps);
        add(rewritten.role, rewritten.content);
    }
    keys.key(out, "],\"model\":");
    json::write_string(out, request.model);
    keys.key(out, ",\"stream\":");
    out += request.stream.value_or(false) ? "true" : "false";
    // This key precedes "tools" because '_' sorts before 's'. Its value is JSON text and goes out
    // as it stands.
    if (request.tool_choice) {
        keys.key(out, ",\"tool_choice\":");
        out += request.tool_choice->text;
    }
    if (request.tools && format.allow_native_tools) {
        keys.key(out, ",\"tools\":");
        write_tools(out, *request.tools);
    }
    keys.rest(out);
    out += '}';
    return out;
}

}  // namespace

std::string build_upstream_body(const chat::ChatCompletionRequest& request, const config::NamedProfile& profile,
                                const StampSource& stamps) {
    // Both branches run the same template; only the second carries the request's other members
    // into the body.
    if (request.other_members.empty()) return write_body(request, profile, stamps, chat::OwnKeysWriter{});
    return write_body(request, profile, stamps, chat::OtherMembersWriter(request.other_members));
}

}  // namespace morvel::adapters::inline_xml_tools
