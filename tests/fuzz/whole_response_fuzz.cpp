// Any upstream text through the whole-answer conversion: the result is always one JSON document.
#include <cstdint>
#include <string_view>

#include "adapters/inline_xml_tools/extract.hpp"
#include "adapters/inline_xml_tools/whole.hpp"
#include "json/value.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const morvel::adapters::inline_xml_tools::ToolCallPattern pattern(morvel::config::ToolFormatProfile{});
    const std::string text = morvel::text::decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    auto converted = morvel::adapters::inline_xml_tools::convert_whole_response(text, "m", pattern);
    if (converted && !morvel::json::parse_value(*converted)) __builtin_trap();
    return 0;
}
