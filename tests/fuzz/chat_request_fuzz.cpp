// Any bytes as a chat request body; an accepted request is written as both upstream bodies, also
// with the client's other members forwarded, which come out sorted among the body's keys.
#include <cstdint>
#include <string_view>

#include "adapters/inline_xml_tools/prompt.hpp"
#include "adapters/pass_through/tools_policy.hpp"
#include "chat/decode.hpp"
#include "chat/other_members.hpp"
#include "chat/writer.hpp"
#include "json/value_reader.hpp"

// A constant id and time make the output depend on the input alone, so a trap can be reproduced
// from its saved input.
static const morvel::adapters::inline_xml_tools::StampSource kStamps{[] { return std::string("uuid"); },
                                                                     [] { return std::uint64_t{1700000000}; }};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto request = morvel::chat::decode_chat_request(text);
    if (!request) return 0;
    const std::string body = morvel::chat::write_request_body(*request);
    if (!morvel::json::parse_held(body)) __builtin_trap();
    const std::string inline_body = morvel::adapters::inline_xml_tools::build_upstream_body(*request, {}, kStamps);
    if (!morvel::json::parse_held(inline_body)) __builtin_trap();
    // The other members go into a copy, so the request used for the tools policy below stays as it
    // was decoded.
    morvel::chat::ChatCompletionRequest forwarding = *request;
    morvel::chat::read_other_members(text, forwarding);
    const std::string forwarded = morvel::chat::write_request_body(forwarding);
    const auto held = morvel::json::parse_held(forwarded);
    // A forwarded body must parse, and must equal its own held text when other members were added.
    // That equality is asked only if the plain body already has it, so a difference can be put
    // down to the forwarding. The second parse can be dereferenced because this body was checked
    // above.
    if (!held || (forwarding.other_members.size() > 0 && held->text != forwarded &&
                  morvel::json::parse_held(body)->text == body)) {
        __builtin_trap();
    }
    if (!morvel::json::parse_held(morvel::adapters::inline_xml_tools::build_upstream_body(forwarding, {}, kStamps))) __builtin_trap();
    (void)morvel::adapters::apply_tools_policy(std::move(*request), morvel::adapters::ToolsPolicy::Strip);
    return 0;
}
