// Any bytes as a configuration document, then a catalogue built from what was accepted.
#include <cstdint>
#include <string_view>

#include "config/catalogue.hpp"
#include "config/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto document = morvel::config::parse_proxy_config(text);
    if (!document) {
        (void)document.error().text_with_path();
        return 0;
    }
    const auto catalogue = morvel::config::build_catalogue(std::move(*document));
    (void)morvel::config::fallback_route(catalogue, "model");
    return 0;
}
