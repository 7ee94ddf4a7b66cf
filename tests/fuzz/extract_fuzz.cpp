// Random profiles and model text through tool-call extraction.
#include <cstdint>
#include <string>
#include <string_view>

#include "adapters/inline_xml_tools/extract.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Four profile strings separated by NUL bytes, then the model text.
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::string parts[4];
    for (std::string& part : parts) {
        const auto nul = rest.find('\0');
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
    return 0;
}
