#include "reply.hpp"

#include <optional>
#include <ranges>

#include "text/trim.hpp"

namespace morvel::demo {
namespace {

using nlohmann::json;

// The first line of the tool prompt the inline adapter puts at the head of the conversation.
constexpr std::string_view kToolPromptHead = "You may call tools using the following XML format.\n";

// The member `key` of `object` when it is a string, else the empty text.
std::string_view text_member(const json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get_ref<const std::string&>();
}

// The literal pieces of `form` around its placeholders, which stand in it in the order given:
// one piece more than there are placeholders; nothing when one is missing.
std::optional<std::vector<std::string_view>> pieces_of(std::string_view form,
                                                       std::initializer_list<std::string_view> placeholders) {
    std::vector<std::string_view> pieces;
    for (const std::string_view placeholder : placeholders) {
        const std::size_t at = form.find(placeholder);
        if (at == std::string_view::npos) return std::nullopt;
        pieces.push_back(form.substr(0, at));
        form.remove_prefix(at + placeholder.size());
    }
    pieces.push_back(form);
    return pieces;
}

// The text after the last piece but one of `text` when `text` is the pieces in order with a value
// between each two, starting with the first piece and ending with the last.
std::optional<std::string_view> last_value(std::string_view text, const std::vector<std::string_view>& pieces) {
    if (!text.starts_with(pieces.front()) || !text.ends_with(pieces.back())) return std::nullopt;
    std::size_t at = pieces.front().size();
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        at = text.find(pieces[i], at);
        if (at == std::string_view::npos) return std::nullopt;
        at += pieces[i].size();
    }
    const std::size_t end = text.size() - pieces.back().size();
    if (end < at) return std::nullopt;
    return text.substr(at, end - at);
}

struct ToolPrompt {
    std::vector<std::string_view> call;    // around TOOL_NAME, CALL_ID and ARGUMENTS_JSON
    std::vector<std::string_view> result;  // around TOOL_NAME, CALL_ID and the result body
    json tools;
};

// The tool prompt among the system messages, read line by line as the adapter writes it.
std::optional<ToolPrompt> find_tool_prompt(const json& messages) {
    for (const json& message : messages) {
        if (text_member(message, "role") != "system") continue;
        const std::string_view content = text_member(message, "content");
        if (!content.starts_with(kToolPromptHead)) continue;
        std::vector<std::string_view> lines;
        for (const auto line : content | std::views::split('\n')) lines.emplace_back(line.begin(), line.end());
        if (lines.size() != 5 || !lines[1].starts_with("Call: ") || !lines[2].starts_with("Result: ")) continue;
        auto call = pieces_of(lines[1].substr(6), {"TOOL_NAME", "CALL_ID", "ARGUMENTS_JSON"});
        auto result = pieces_of(lines[2].substr(8), {"TOOL_NAME", "CALL_ID", "result body"});
        json tools = json::parse(lines[4], nullptr, false);
        if (call && result && tools.is_array()) return ToolPrompt{*std::move(call), *std::move(result), std::move(tools)};
    }
    return std::nullopt;
}

// The member `key` of `object` when both are JSON objects, else nothing.
const json* object_member(const json* object, const char* key) {
    if (object == nullptr || !object->is_object()) return nullptr;
    const auto found = object->find(key);
    return found != object->end() && found->is_object() ? &*found : nullptr;
}

// The first tool that has a function name: its name and its parameter names.
std::optional<std::pair<std::string, std::vector<std::string>>> first_tool(const json& tools) {
    for (const json& tool : tools) {
        const json* function = object_member(&tool, "function");
        if (function == nullptr || text_member(*function, "name").empty()) continue;
        std::vector<std::string> parameters;
        if (const json* properties = object_member(object_member(function, "parameters"), "properties")) {
            for (const auto& [name, schema] : properties->items()) parameters.push_back(name);
        }
        return std::pair{std::string(text_member(*function, "name")), std::move(parameters)};
    }
    return std::nullopt;
}

// The question's last word, without the question mark.
std::string_view last_word(std::string_view question) {
    question = text::trim(question.substr(0, question.size() - 1));
    const std::size_t blank = question.find_last_of(" \t\n");
    return blank == std::string_view::npos ? question : question.substr(blank + 1);
}

std::string call_tag(const ToolPrompt& prompt, std::string_view question) {
    const auto tool = first_tool(prompt.tools);
    if (!tool) return {};
    json arguments = json::object();
    for (const std::string& parameter : tool->second) arguments[parameter] = last_word(question);
    const auto& call = prompt.call;
    return std::string(call[0]) + tool->first + std::string(call[1]) + "call_1" + std::string(call[2]) +
           arguments.dump(-1, ' ', false, json::error_handler_t::replace) + std::string(call[3]);
}

}  // namespace

std::string reply(const json& messages) {
    if (!messages.is_array() || messages.empty()) return "Demo model here. You said nothing.";
    const auto prompt = find_tool_prompt(messages);
    const json& last = messages.back();
    if (prompt && text_member(last, "role") == "user") {
        if (const auto result = last_value(text_member(last, "content"), prompt->result)) {
            return "The tool says: " + std::string(text::trim(*result));
        }
    }
    std::string_view said;
    for (const json& message : messages | std::views::reverse) {
        if (text_member(message, "role") == "user") {
            said = text::trim(text_member(message, "content"));
            break;
        }
    }
    if (prompt && said.ends_with('?')) {
        if (std::string tag = call_tag(*prompt, said); !tag.empty()) return tag;
    }
    return "Demo model here. You said: " + std::string(said);
}

std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_not_of(" \t\n", start);
        end = end == std::string_view::npos ? text.size() : text.find_first_of(" \t\n", end);
        if (end == std::string_view::npos) end = text.size();
        pieces.emplace_back(text.substr(start, end - start));
        start = end;
    }
    return pieces;
}

}  // namespace morvel::demo
