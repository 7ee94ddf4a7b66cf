// Content-Type checks. The JSON body reader's: a Content-Type of visible ASCII (tab allowed) that
// parses as a media type application/json or application/*+json, parameters allowed. An upstream
// answer's: whether it announces an event stream.
#pragma once

#include <optional>
#include <string_view>

namespace morvel::http {

bool is_json_content_type(std::optional<std::string_view> value);

// Whether an upstream's Content-Type of visible ASCII (tab allowed) contains "text/event-stream";
// one with any other byte counts as none.
bool announces_event_stream(std::optional<std::string_view> value);

}  // namespace morvel::http
