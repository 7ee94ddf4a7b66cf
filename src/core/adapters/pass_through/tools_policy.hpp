// The pass-through adapter's only change to a request: its endpoint's tools policy. With "strip"
// the upstream sees no tools (nor `parallel_tool_calls` among the forwarded members) and no
// tool-call bookkeeping; tool results become user messages.
#pragma once

#include <string_view>

#include "chat/records.hpp"

namespace morvel::adapters {

enum class ToolsPolicy { Forward, Strip };

// Strip for exactly "strip"; any other `toolsPolicy` text forwards.
ToolsPolicy tools_policy(std::string_view text);

// Returns the request unchanged unless `policy` is Strip.
chat::ChatCompletionRequest apply_tools_policy(chat::ChatCompletionRequest request, ToolsPolicy policy);

}  // namespace morvel::adapters
