#include "wire.hpp"

#include <nlohmann/json.hpp>

namespace morvel::demo {
namespace {

// Keys stay in the order written, as OpenAI's own answers have them.
using ordered = nlohmann::ordered_json;

ordered chunk(const Stamp& stamp, ordered delta, ordered finish_reason) {
    return {{"id", stamp.id},
            {"object", "chat.completion.chunk"},
            {"created", stamp.created},
            {"model", stamp.model},
            {"choices",
             ordered::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish_reason)}}})}};
}

// Compact JSON; text that is not UTF-8 cannot arrive here (the request was read as JSON), and would
// be written with replacement characters rather than fail.
std::string written(const ordered& value) { return value.dump(-1, ' ', false, ordered::error_handler_t::replace); }

std::string event(const ordered& payload) { return "data: " + written(payload) + "\n\n"; }

}  // namespace

std::string whole_answer(const Stamp& stamp, std::string_view text) {
    const ordered message = {{"role", "assistant"}, {"content", text}};
    return written({{"id", stamp.id},
                    {"object", "chat.completion"},
                    {"created", stamp.created},
                    {"model", stamp.model},
                    {"choices", ordered::array({{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}})}});
}

std::vector<std::string> stream_events(const Stamp& stamp, const std::vector<std::string>& tokens) {
    std::vector<std::string> events;
    events.push_back(event(chunk(stamp, {{"role", "assistant"}, {"content", ""}}, nullptr)));
    for (const std::string& token : tokens) events.push_back(event(chunk(stamp, {{"content", token}}, nullptr)));
    events.push_back(event(chunk(stamp, ordered::object(), "stop")));
    events.push_back("data: [DONE]\n\n");
    return events;
}

std::string error_body(std::string_view message) {
    return written({{"error", {{"message", message}, {"type", "invalid_request_error"}}}});
}

}  // namespace morvel::demo
