// Decoding a chat request made of a long conversation: the request path's first step.
#include <benchmark/benchmark.h>

#include <string>

#include "chat/decode.hpp"
#include "config/parse.hpp"
#include "json/held.hpp"
#include "texts.hpp"

namespace {

// About 1.5 MiB: 40 messages of long text with the escapes that real conversations carry.
std::string conversation() {
    std::string paragraph;
    for (int i = 0; i < 400; ++i) paragraph += "Some prose with a \\\"quote\\\", a line break\\n and caf\xC3\xA9 text. ";
    std::string body = R"({"model":"local-model","stream":true,"temperature":0.2,"messages":[)";
    for (int i = 0; i < 40; ++i) {
        if (i) body += ',';
        body += R"({"role":")";
        body += i % 2 ? "assistant" : "user";
        body += R"(","content":")" + paragraph + "\"}";
    }
    body += R"(],"tools":[{"type":"function","function":{"name":"f","parameters":{"type":"object"}}}]})";
    return body;
}

void BM_DecodeChatRequest(benchmark::State& state) {
    const std::string body = conversation();
    for (auto _ : state) {
        auto request = morvel::chat::decode_chat_request(body);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeChatRequest);

// Tool definitions are most of what an agent sends: many short keys, strings and numbers.
void BM_DecodeAgentRequest(benchmark::State& state) {
    const std::string body = morvel::bench::agent_request_body(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto request = morvel::chat::decode_chat_request(body);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeAgentRequest)->Arg(1)->Arg(40);


}  // namespace
