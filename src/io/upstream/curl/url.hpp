// Addresses read by curl's URL parser, which loads libcurl: the ones the simple reading does not
// take, and the targets of redirects.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "upstream/address/url.hpp"

namespace morvel::upstream {

// The address as curl reads it, with its plain target when the plain client can send to it;
// nothing when it does not parse.
std::optional<ParsedUrl> parse_url_with_curl(std::string_view text);

// The absolute address that a redirect's Location names, read against the address it came from;
// nothing when it does not parse.
std::optional<std::string> redirect_target(const std::string& from, const std::string& location);

}  // namespace morvel::upstream
