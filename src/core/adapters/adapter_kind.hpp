// Which adapter serves an endpoint, from its `adapter` text (exact, case-sensitive).
#pragma once

#include <expected>
#include <string_view>

#include "chat/proxy_error.hpp"

namespace morvel::adapters {

enum class AdapterKind { PassThrough, InlineXmlTools };

inline std::expected<AdapterKind, chat::ProxyError> parse_adapter(std::string_view adapter) {
    if (adapter == "openai-pass-through") return AdapterKind::PassThrough;
    if (adapter == "inline-xml-tools" || adapter == "json-tools-in-text") return AdapterKind::InlineXmlTools;
    return std::unexpected(chat::ProxyError::message("unknown adapter: " + std::string(adapter)));
}

}  // namespace morvel::adapters
