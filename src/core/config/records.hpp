// The configuration document: tool-format profiles and the upstream endpoints with their models.
// Plain value records with every default of the document format.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvel::config {

struct ToolFormatProfile {
    std::string tool_call_open = "<tool_use>";
    std::string tool_call_close = "</tool_use>";
    std::string tool_result_open = "<tool_result>";
    std::string tool_result_close = "</tool_result>";
    std::string argument_format = "json-in-body";
    bool allow_native_tools = false;
    std::string name_attribute = "name";
    std::string id_attribute = "id";
    std::string streamed_tool_calls = "per-event";

    bool operator==(const ToolFormatProfile&) const = default;
};

struct CapabilityDefaults {
    bool tool_calling = true;
    bool vision = false;
    std::uint32_t max_input_tokens = 128000;
    std::uint32_t max_output_tokens = 8192;

    bool operator==(const CapabilityDefaults&) const = default;
};

struct NamedProfile {
    ToolFormatProfile tool_format_profile;
    CapabilityDefaults capability_defaults;
    std::vector<std::string> additional_system_prompts;

    bool operator==(const NamedProfile&) const = default;
};

struct ModelConfig {
    std::string id;
    std::optional<std::string> name;
    bool tool_calling = true;
    bool vision = false;
    // Empty means that the document gave no limit for this model, which is not the same as 0.
    std::optional<std::uint32_t> max_input_tokens = {};
    std::optional<std::uint32_t> max_output_tokens = {};

    bool operator==(const ModelConfig&) const = default;
};

struct EndpointConfig {
    std::string id;
    std::optional<std::string> display_name;
    std::string upstream_url;
    std::string adapter;
    std::string tools_policy = "forward";
    std::optional<std::string> adapter_profile;
    std::optional<std::string> api_key;
    std::vector<ModelConfig> models;
    // Pass-through: an event-stream answer goes to the client as it arrives, not read whole first.
    bool relay_streams = false;
    // The client's top-level request members beyond the five of the chat request go upstream too.
    bool forward_extra_keys = false;

    bool operator==(const EndpointConfig&) const = default;
};

// Profiles are sorted by name, while endpoints keep document order, which decides the fallback
// endpoint and which of two equal model ids wins.
struct ProxyConfigPayload {
    std::map<std::string, NamedProfile> profiles;
    std::vector<EndpointConfig> endpoints;

    bool operator==(const ProxyConfigPayload&) const = default;
};

// Name of the built-in profile, used by every endpoint without `adapterProfile` (contract: built-in
// profile name).
inline constexpr const char* kBuiltInProfileName = "zoradu-dav-uzozezuzodi";

}  // namespace morvel::config
