// Any bytes through the strict reader: never a crash; an accepted document reads back the same.
// The writer gives nlohmann's own compact text, also for strings of any bytes. Read as a held
// value, the document gives the written text of its tree, or the same error.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto nlohmann_text = [](const nlohmann::json& v) {
        return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    const nlohmann::json raw = {{std::string(text), std::string(text)}};
    if (morvel::json::dump(raw) != nlohmann_text(raw)) std::abort();
    auto value = morvel::json::parse_value(text);
    const auto held = morvel::json::parse_held(text);
    if (!value) {
        if (held || held.error().text_with_path() != value.error().text_with_path()) std::abort();
        return 0;
    }
    const std::string written = morvel::json::dump(*value);
    if (!held || held->text != written) std::abort();
    if (written != nlohmann_text(*value)) std::abort();
    auto again = morvel::json::parse_value(written);
    if (!again || morvel::json::dump(*again) != written) std::abort();
    return 0;
}
