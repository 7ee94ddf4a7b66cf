// Checks on what an upstream request is built from: the target address and the bearer key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvel::upstream {

struct ParsedUrl {
    std::string text;     // printed in normal form: "http://localhost" becomes "http://localhost/"
    bool usable = false;  // an http or https URL with a host
};

// The address parsed as an absolute URL; nothing when it does not parse.
std::optional<ParsedUrl> parse_url(std::string_view text);

// Whether the bytes may stand in an HTTP header value: visible ASCII, space, tab and bytes of
// 0x80 and above; no other control character.
bool is_header_value(std::string_view value);

}  // namespace morvel::upstream
