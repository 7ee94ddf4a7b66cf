// The JSON content-type check of the JSON body reader: a Content-Type of visible ASCII (tab
// allowed) that parses as a media type application/json or application/*+json, parameters allowed.
#pragma once

#include <optional>
#include <string_view>

namespace morvel::http {

bool is_json_content_type(std::optional<std::string_view> value);

}  // namespace morvel::http
