#include "config/parse.hpp"

#include "json/decoder.hpp"

namespace morvel::config {
namespace {

using json::Decoder;
using json::Need;
using json::Result;

// These wrap decoder methods as free functions, the form in which `read_optional` is given the
// reader for the value inside an optional.
Result<void> read_string(Decoder& d, std::string& out) { return d.read_string(out); }
Result<void> read_u32(Decoder& d, std::uint32_t& out) { return d.read_u32(out); }

const json::Record<ToolFormatProfile, 9> kToolFormatProfile{"ToolFormatProfile", {{
    {"toolCallOpen", Need::Optional, [](Decoder& d, ToolFormatProfile& p) { return d.read_string(p.tool_call_open); }},
    {"toolCallClose", Need::Optional, [](Decoder& d, ToolFormatProfile& p) { return d.read_string(p.tool_call_close); }},
    {"toolResultOpen", Need::Optional, [](Decoder& d, ToolFormatProfile& p) { return d.read_string(p.tool_result_open); }},
    {"toolResultClose", Need::Optional, [](Decoder& d, ToolFormatProfile& p) { return d.read_string(p.tool_result_close); }},
    {"argumentFormat", Need::Optional, [](Decoder& d, ToolFormatProfile& p) { return d.read_string(p.argument_format); }},
    {"allowNativeTools", Need::Optional, [](Decoder& d, ToolFormatProfile& p) { return d.read_bool(p.allow_native_tools); }},
    {"nameAttribute", Need::Optional, [](Decoder& d, ToolFormatProfile& p) { return d.read_string(p.name_attribute); }},
    {"idAttribute", Need::Optional, [](Decoder& d, ToolFormatProfile& p) { return d.read_string(p.id_attribute); }},
    {"streamedToolCalls", Need::Optional,
     [](Decoder& d, ToolFormatProfile& p) { return d.read_string(p.streamed_tool_calls); }},
}}};

// The limits must fit 32 bits, so 4294967295 is accepted and 4294967296 is refused.
const json::Record<CapabilityDefaults, 4> kCapabilityDefaults{"CapabilityDefaults", {{
    {"toolCalling", Need::Optional, [](Decoder& d, CapabilityDefaults& c) { return d.read_bool(c.tool_calling); }},
    {"vision", Need::Optional, [](Decoder& d, CapabilityDefaults& c) { return d.read_bool(c.vision); }},
    {"maxInputTokens", Need::Optional, [](Decoder& d, CapabilityDefaults& c) { return d.read_u32(c.max_input_tokens); }},
    {"maxOutputTokens", Need::Optional, [](Decoder& d, CapabilityDefaults& c) { return d.read_u32(c.max_output_tokens); }},
}}};

// A partly given profile is completed from the defaults. {"capabilityDefaults":{"vision":true}}
// keeps tool calling on, the limits at 128000 and 8192, and the default tags.
const json::Record<NamedProfile, 3> kNamedProfile{"NamedProfile", {{
    {"toolFormatProfile", Need::Optional,
     [](Decoder& d, NamedProfile& p) { return d.read_record(kToolFormatProfile, p.tool_format_profile); }},
    {"capabilityDefaults", Need::Optional,
     [](Decoder& d, NamedProfile& p) { return d.read_record(kCapabilityDefaults, p.capability_defaults); }},
    {"additionalSystemPrompts", Need::Optional,
     [](Decoder& d, NamedProfile& p) {
         return d.read_sequence([&](std::size_t) { return d.read_string(p.additional_system_prompts.emplace_back()); });
     }},
}}};

// Unlike in CapabilityDefaults, the limits here are optional, so a model without them stays
// distinguishable from one that states a number. The two flags have no such state: when left out
// they are true for tool calling and false for vision.
const json::Record<ModelConfig, 6> kModelConfig{"ModelConfig", {{
    {"id", Need::Required, [](Decoder& d, ModelConfig& m) { return d.read_string(m.id); }},
    {"name", Need::Optional, [](Decoder& d, ModelConfig& m) { return d.read_optional(m.name, read_string); }},
    {"toolCalling", Need::Optional, [](Decoder& d, ModelConfig& m) { return d.read_bool(m.tool_calling); }},
    {"vision", Need::Optional, [](Decoder& d, ModelConfig& m) { return d.read_bool(m.vision); }},
    {"maxInputTokens", Need::Optional, [](Decoder& d, ModelConfig& m) { return d.read_optional(m.max_input_tokens, read_u32); }},
    {"maxOutputTokens", Need::Optional, [](Decoder& d, ModelConfig& m) { return d.read_optional(m.max_output_tokens, read_u32); }},
}}};

// The array form holds the first eight values only; the two switches after them are read by key.
const json::Record<EndpointConfig, 10, 8> kEndpointConfig{"EndpointConfig", {{
    {"id", Need::Required, [](Decoder& d, EndpointConfig& e) { return d.read_string(e.id); }},
    {"displayName", Need::Optional, [](Decoder& d, EndpointConfig& e) { return d.read_optional(e.display_name, read_string); }},
    {"upstreamUrl", Need::Required, [](Decoder& d, EndpointConfig& e) { return d.read_string(e.upstream_url); }},
    {"adapter", Need::Required, [](Decoder& d, EndpointConfig& e) { return d.read_string(e.adapter); }},
    {"toolsPolicy", Need::Optional, [](Decoder& d, EndpointConfig& e) { return d.read_string(e.tools_policy); }},
    {"adapterProfile", Need::Optional, [](Decoder& d, EndpointConfig& e) { return d.read_optional(e.adapter_profile, read_string); }},
    {"apiKey", Need::Optional, [](Decoder& d, EndpointConfig& e) { return d.read_optional(e.api_key, read_string); }},
    {"models", Need::Optional,
     [](Decoder& d, EndpointConfig& e) {
         return d.read_sequence([&](std::size_t) { return d.read_record(kModelConfig, e.models.emplace_back()); });
     }},
    // By name only: the array form keeps its eight values (contract: new endpoint keys by name only).
    {"relayStreams", Need::Optional, [](Decoder& d, EndpointConfig& e) { return d.read_bool(e.relay_streams); }},
    {"forwardExtraKeys", Need::Optional, [](Decoder& d, EndpointConfig& e) { return d.read_bool(e.forward_extra_keys); }},
}}};

const json::Record<ProxyConfigPayload, 2> kProxyConfigPayload{"ProxyConfigPayload", {{
    {"profiles", Need::Optional,
     [](Decoder& d, ProxyConfigPayload& c) {
         // A repeated profile name keeps the later profile.
         return d.read_map([&](std::string_view name) {
             // The fresh NamedProfile wipes what an earlier entry of the same name had set, so the
             // two do not blend: if only the first turned vision on, it ends up off. Map elements
             // do not move, so the reference holds while the record is read.
             return d.read_record(kNamedProfile, c.profiles.insert_or_assign(std::string(name), NamedProfile{}).first->second);
         });
     }},
    {"endpoints", Need::Optional,
     [](Decoder& d, ProxyConfigPayload& c) {
         // Document order is kept and matters, since `fallback_route` takes the first endpoint.
         return d.read_sequence([&](std::size_t) { return d.read_record(kEndpointConfig, c.endpoints.emplace_back()); });
     }},
}}};

}  // namespace

// A failure yields the error in place of a document, so `choose_config` can go on to its next
// source with nothing to undo.
json::Result<ProxyConfigPayload> parse_proxy_config(std::string_view text) {
    return json::decode_document<ProxyConfigPayload>(
        text, [](Decoder& d, ProxyConfigPayload& c) { return d.read_record(kProxyConfigPayload, c); });
}

}  // namespace morvel::config
