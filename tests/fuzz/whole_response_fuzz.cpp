// Any upstream text through the whole-answer conversion: the result is always one JSON document.
// The edit made while writing is held against a plain one on nlohmann's tree: the same value, in
// nlohmann's compact form.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "adapters/inline_xml_tools/extract.hpp"
#include "adapters/inline_xml_tools/whole.hpp"
#include "json/value_reader.hpp"
#include "text/utf8.hpp"

namespace {

using morvel::adapters::inline_xml_tools::ToolCallPattern;

// The edit as described, on the whole tree.
void edit_tree(nlohmann::json& body, std::string_view member, const ToolCallPattern& pattern, bool numbered) {
    // Each lookup is preceded by contains(), because operator[] on a mutable nlohmann object
    // inserts null for a missing key and would change the tree being compared.
    if (!body.is_object() || !body.contains("choices") || !body["choices"].is_array()) return;
    for (nlohmann::json& choice : body["choices"]) {
        if (!choice.is_object() || !choice.contains(member) || !choice[member].is_object()) continue;
        nlohmann::json& target = choice[member];
        if (!target.contains("content") || !target["content"].is_string()) continue;
        auto extraction = morvel::adapters::inline_xml_tools::extract_tool_calls(target["content"].get<std::string>(), pattern);
        // Text without calls leaves the choice untouched: it gains no empty tool_calls array.
        if (extraction.calls.empty()) continue;
        nlohmann::json calls = nlohmann::json::array();
        for (std::size_t i = 0; i < extraction.calls.size(); ++i) {
            const auto& call = extraction.calls[i];
            // The order of keys here has no effect on the text, since nlohmann's default object
            // keeps them sorted.
            nlohmann::json value = {{"function", {{"arguments", call.function.arguments}, {"name", call.function.name}}},
                                    {"id", call.id}, {"type", "function"}};
            if (numbered) value["index"] = i;
            calls.push_back(value);
        }
        // Assignment also replaces a tool_calls member that the input already had.
        target["content"] = extraction.content;
        target["tool_calls"] = calls;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ToolCallPattern pattern(morvel::config::ToolFormatProfile{});
    // The bytes are made valid UTF-8 first, because nlohmann's dump() throws on a string that is
    // not.
    const std::string text = morvel::text::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    static const morvel::adapters::inline_xml_tools::StampSource stamps{[] { return std::string("uuid"); },
                                                                        [] { return std::uint64_t{1700000000}; }};
    const std::string converted = morvel::adapters::inline_xml_tools::convert_whole_response(text, "m", pattern, stamps);
    if (!morvel::json::parse_held(converted)) __builtin_trap();

    // The same text is edited in both shapes: "message" with unnumbered calls, and "delta" with an
    // index on each call.
    for (const bool numbered : {false, true}) {
        const std::string_view member = numbered ? "delta" : "message";
        std::string edited;
        const bool written = morvel::adapters::inline_xml_tools::write_edited_choices(edited, text, member, pattern, numbered);
        // nlohmann's reader takes what ours takes, and more (nesting past our limit).
        nlohmann::json tree = nlohmann::json::parse(text, nullptr, false);
        // A refused edit leaves nothing to compare. Once the edit is written, though, nlohmann
        // must have been able to read the text too.
        if (!written) continue;
        if (tree.is_discarded()) __builtin_trap();
        edit_tree(tree, member, pattern, numbered);
        const nlohmann::json reread = nlohmann::json::parse(edited, nullptr, false);
        // Two separate demands: the first compares values, the second the exact bytes, so stray
        // spaces or unsorted keys fail even when the value is right.
        if (reread != tree || reread.dump() != edited) __builtin_trap();
    }
    return 0;
}
