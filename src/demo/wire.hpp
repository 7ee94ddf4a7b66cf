// The demo model's answers in the chat-completions format: a whole chat.completion, or a stream of
// server-sent events with one token per chunk, as token-by-token model servers send them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::demo {

// What every answer is stamped with: its id, its time (seconds since 1970) and the model named.
struct Stamp {
    std::string id;
    std::uint64_t created = 0;
    std::string model;
};

std::string whole_answer(const Stamp& stamp, std::string_view text);

// The events ("data: ...\n\n") of a streamed answer: the assistant role, one chunk for each token,
// a chunk with the finish reason, then "data: [DONE]\n\n".
std::vector<std::string> stream_events(const Stamp& stamp, const std::vector<std::string>& tokens);

// An error body in the OpenAI form, for requests the demo model cannot answer.
std::string error_body(std::string_view message);

}  // namespace morvel::demo
