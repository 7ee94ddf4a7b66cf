// The plain-text rejections of a request body, shared by the body reader and the handlers that
// decode JSON.
#pragma once

#include <cstddef>
#include <string_view>

#include "http/message.hpp"
#include "json/error.hpp"

namespace morvel::http {

// The body limit of every route.
inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

Response unsupported_media_type();
Response body_too_large();
Response body_unreadable(std::string_view cause);
// 400 for a text that is not one well-formed JSON document, 422 for one that does not fit the record.
Response json_rejection(const json::Error& error);

}  // namespace morvel::http
