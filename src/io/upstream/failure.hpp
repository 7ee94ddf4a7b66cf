// The one-line descriptions of failed upstream exchanges: the kind of failure, then the URL.
#pragma once

#include <string>
#include <string_view>

#include <curl/curl.h>

namespace morvel::upstream {

inline constexpr std::string_view builder_error = "builder error";
inline constexpr std::string_view sending_error = "error sending request";        // before the answer's head
inline constexpr std::string_view redirect_error = "error following redirect";
inline constexpr std::string_view body_error = "error decoding response body";    // after it

// "{kind} for url ({url})", a password in the url shown as "***".
std::string describe_failure(std::string_view kind, std::string_view url);

// The kind of a transfer that curl ended with `code`, before or after the response head arrived.
std::string_view failure_kind(CURLcode code, bool head_received);

}  // namespace morvel::upstream
