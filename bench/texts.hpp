// Inputs shared by the micro-benchmarks: chat request bodies, model text with and without
// tool-call tags, and upstream event streams, each built to a requested size.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace morvel::bench {

// A JSON chat request of about `bytes` bytes: a system prompt, then user and assistant turns of
// long strings (escapes and non-ASCII text included), and one tool.
std::string chat_request_body(std::size_t bytes);

// A JSON chat request as coding agents send it: a short conversation and `tools` tool
// definitions, each with a line-broken description and a JSON schema of a few typed, described
// parameters (about 600 bytes a tool).
std::string agent_request_body(std::size_t tools);

// Prose of about `bytes` bytes; with `tags`, a tool-call tag every 2 KiB or so.
std::string model_text(std::size_t bytes, bool tags);

// An upstream event stream of about `bytes` bytes: chunk events of short content deltas, some
// holding a whole tool-call tag, then "data: [DONE]".
std::string event_stream(std::size_t bytes);

// An upstream event stream of about `bytes` bytes as a token-streaming server sends it: one event
// of 1 to 4 bytes of content each, each tool-call tag thus spread over some forty events; then
// "data: [DONE]". The text is a tag and 2 KiB of prose in turn, or when `dense` a sentence and a
// tag in turn.
std::vector<std::string> token_event_stream(std::size_t bytes, bool dense);

// A typical whole upstream answer: a chat completion whose content holds a sentence and one tag.
inline constexpr const char* kTypicalCompletion =
    R"({"id":"chatcmpl-1","object":"chat.completion","created":1700000000,"model":"m",)"
    R"("choices":[{"index":0,"message":{"role":"assistant","content":"Sure, let me look that up.\n)"
    R"(<tool_use> name=\"get_time\" id=\"call_1\">\n{\"city\": \"Paris\"}\n</tool_use>"},)"
    R"("finish_reason":"stop"}],"usage":{"prompt_tokens":120,"completion_tokens":30,"total_tokens":150}})";

}  // namespace morvel::bench
