// Arbitrary bytes after "http://" as an upstream address: whenever the simple reading takes it, it
// must give what curl's parser gives.
#include <cstdint>
#include <string>

#include "upstream/address/url.hpp"
#include "upstream/curl/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url = "http://" + std::string(reinterpret_cast<const char*>(data), size);
    const auto simple = morvel::upstream::parse_simple_url(url);
    if (simple && simple != morvel::upstream::parse_url_with_curl(url)) __builtin_trap();
    return 0;
}
