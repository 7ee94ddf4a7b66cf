// Reading chat requests with the record rules.
#pragma once

#include <string_view>

#include "chat/records.hpp"
#include "json/error.hpp"

namespace morvel::chat {

json::Result<ChatCompletionRequest> decode_chat_request(std::string_view body);

// Whether `key` is one of the five keys of a ChatCompletionRequest.
bool is_request_key(std::string_view key);

}  // namespace morvel::chat
