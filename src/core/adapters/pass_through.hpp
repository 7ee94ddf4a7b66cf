// The pass-through adapter's only change to a request: its endpoint's tools policy. With "strip"
// the upstream sees no tools (nor `parallel_tool_calls` among the forwarded members) and no
// tool-call bookkeeping; tool results become user messages.
#pragma once

#include <string_view>

#include "chat/records.hpp"

namespace morvel::adapters {

// Returns the request unchanged unless `policy` is exactly "strip".
chat::ChatCompletionRequest apply_tools_policy(chat::ChatCompletionRequest request, std::string_view policy);

}  // namespace morvel::adapters
