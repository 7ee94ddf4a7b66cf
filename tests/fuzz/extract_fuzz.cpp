// Random profiles and model text through tool-call extraction.
#include <cstdint>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "adapters/inline_xml_tools/extract.hpp"
#include "text/trim.hpp"

// Builds a tool-call pattern from four fuzzed profile strings, extracts the calls from the bytes
// after them, then repeats the search with the pattern's own RE2 expression and compares. Both
// must agree on the number of calls and on each name, id and argument text; the left-over content
// is not compared.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Four profile strings separated by NUL bytes, then the model text.
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string parts[4];
    for (std::string& part : parts) {
        const auto nul = rest.find('\0');
        // Fewer than four NUL bytes give no complete profile, so the input is dropped. Two NULs in
        // a row are fine and give an empty profile string.
        if (nul == std::string_view::npos) return 0;
        part = rest.substr(0, nul);
        rest.remove_prefix(nul + 1);
    }
    morvel::config::ToolFormatProfile profile;
    profile.tool_call_open = parts[0];
    profile.tool_call_close = parts[1];
    profile.name_attribute = parts[2];
    profile.id_attribute = parts[3];
    const morvel::adapters::inline_xml_tools::ToolCallPattern pattern(profile);
    const auto result = morvel::adapters::inline_xml_tools::extract_tool_calls(rest, pattern);
    for (const auto& call : result.calls) {
        if (call.function.arguments.empty()) __builtin_trap();
    }
    // The calls, their names, ids and arguments, are those of plain unanchored searches over the
    // whole text, one after the other.
    if (const re2::RE2* regex = pattern.regex()) {
        const re2::StringPiece input(rest.data(), rest.size());
        re2::StringPiece groups[4];
        std::size_t found = 0;
        for (std::size_t pos = 0; pos <= rest.size() && regex->Match(input, pos, rest.size(), re2::RE2::UNANCHORED, groups, 4);
             ++found) {
            const auto text = [](const re2::StringPiece& piece) { return std::string_view(piece.data(), piece.size()); };
            const std::string_view arguments = morvel::text::trim(text(groups[3]));
            // The bound is tested first, so a match the extraction missed traps instead of
            // indexing past the calls.
            if (found >= result.calls.size() || result.calls[found].function.name != text(groups[1]) ||
                result.calls[found].id != text(groups[2]) ||
                result.calls[found].function.arguments != (arguments.empty() ? "{}" : arguments)) {
                __builtin_trap();
            }
            const std::size_t end = static_cast<std::size_t>(groups[0].data() - rest.data()) + groups[0].size();
            // An empty match would be found again at the same place without end, so the search
            // steps one byte past it. In a text of 5 bytes, an empty match at 5 sets pos to 6 and
            // ends the loop.
            pos = groups[0].empty() ? end + 1 : end;
        }
        if (found != result.calls.size()) __builtin_trap();
    }
    return 0;
}
