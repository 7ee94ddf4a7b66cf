// Any bytes through the strict reader: never a crash; an accepted document reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = morvel::json::parse_value(text);
    if (!value) return 0;
    const std::string written = morvel::json::dump(*value);
    auto again = morvel::json::parse_value(written);
    if (!again || morvel::json::dump(*again) != written) std::abort();
    return 0;
}
