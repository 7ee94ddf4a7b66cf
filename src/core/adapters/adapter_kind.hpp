// Which adapter serves an endpoint, from its `adapter` text (exact, case-sensitive). Decided once
// when the catalogue is built; an unknown text fails only the requests routed to that endpoint.
#pragma once

#include <string>
#include <string_view>

#include "chat/proxy_error.hpp"

namespace morvel::adapters {

enum class AdapterKind { PassThrough, InlineXmlTools, Unknown };

// Exact names; "json-tools-in-text" is a second name of the inline adapter (contract: two adapter
// names), and any other text is read without complaint (contract: unvalidated values).
inline AdapterKind adapter_kind(std::string_view adapter) {
    if (adapter == "openai-pass-through") return AdapterKind::PassThrough;
    if (adapter == "inline-xml-tools" || adapter == "json-tools-in-text") return AdapterKind::InlineXmlTools;
    return AdapterKind::Unknown;
}

// The failure of a request routed to an endpoint whose adapter is Unknown, naming its text
// (contract: exact error texts).
inline chat::ProxyError unknown_adapter(std::string_view adapter) {
    return chat::ProxyError::message("unknown adapter: " + std::string(adapter));
}

}  // namespace morvel::adapters
