// The plain-text rejections of the body reader, which apply before any handler runs; their texts
// are fixed (contract: exact error texts).
#pragma once

#include <cstddef>
#include <string_view>

#include "http/message.hpp"

namespace morvel::http {

Response unsupported_media_type();
Response body_too_large();
Response body_unreadable(std::string_view cause);

}  // namespace morvel::http
