// What the demo model says: a fixed, deterministic rule over the conversation it is sent, so that
// a newcomer can see every path of the service work without a model server of their own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace morvel::demo {

// The reply to `messages` (the request's "messages" array):
// - the last message is a tool result written in the form the tool prompt shows: a sentence that
//   carries the result;
// - the last user message ends in "?" and the tool prompt lists a tool: one call tag for the first
//   tool, in the form the prompt shows, every parameter set to the question's last word;
// - otherwise a fixed sentence that echoes the last user message.
std::string reply(const nlohmann::json& messages);

// The reply cut into tokens as the model streams them: each run of non-blank characters with the
// blanks before it.
std::vector<std::string> tokens(std::string_view text);

}  // namespace morvel::demo
