// Reads a configuration document with the record rules: unknown keys skipped, duplicate keys and
// missing required keys rejected, records also accepted in array form, u32 bounds enforced.
#pragma once

#include <string_view>

#include "config/records.hpp"
#include "json/error.hpp"

namespace morvel::config {

json::Result<ProxyConfigPayload> parse_proxy_config(std::string_view text);

}  // namespace morvel::config
