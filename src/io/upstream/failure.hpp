// The one-line descriptions of failed upstream exchanges: the kind of failure, then the URL.
#pragma once

#include <string>
#include <string_view>

namespace morvel::upstream {

inline constexpr std::string_view builder_error = "builder error";
inline constexpr std::string_view sending_error = "error sending request";        // before the answer's head
inline constexpr std::string_view redirect_error = "error following redirect";
inline constexpr std::string_view body_error = "error decoding response body";    // after it

// "{kind} for url ({url})", a password in the url shown as "***".
std::string describe_failure(std::string_view kind, std::string_view url);

}  // namespace morvel::upstream
