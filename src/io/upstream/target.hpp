// Checks on what an upstream request is built from: the target address and the bearer key.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace morvel::upstream {

struct ParsedUrl {
    std::string text;     // printed in normal form: "http://localhost" becomes "http://localhost/"
    bool usable = false;  // an http or https URL with a host
};

// The address parsed as an absolute URL; nothing when it does not parse.
std::optional<ParsedUrl> parse_url(std::string_view text);

// parse_url with the outcomes remembered: every request to an endpoint names the same address, and
// parsing it again each time would cost about as much as the rest of setting up the transfer.
// Safe from any thread.
class ParsedUrls {
public:
    std::optional<ParsedUrl> parse(std::string_view text);

private:
    // Looked up by the request's own text, without a copy.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    static constexpr std::size_t kept = 256;  // all are forgotten at once when there are more
    std::mutex mutex_;
    std::unordered_map<std::string, std::optional<ParsedUrl>, TextHash, std::equal_to<>> known_;
};

// Whether the bytes may stand in an HTTP header value: visible ASCII, space, tab and bytes of
// 0x80 and above; no other control character.
bool is_header_value(std::string_view value);

}  // namespace morvel::upstream
