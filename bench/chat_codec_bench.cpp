// Decoding a chat request body and writing it back as the upstream body.
#include <benchmark/benchmark.h>

#include "chat/decode.hpp"
#include "chat/writer.hpp"
#include "texts.hpp"

namespace morvel::bench {
namespace {

void decode_chat_request(benchmark::State& state) {
    const std::string body = chat_request_body(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto request = chat::decode_chat_request(body);
        if (!request) state.SkipWithError("the body did not decode");
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(decode_chat_request)->Arg(1 << 10)->Arg(1 << 20);

void write_request_body(benchmark::State& state) {
    // The body is decoded once, ahead of the timed loop, so the loop measures the writing alone.
    const auto request = chat::decode_chat_request(chat_request_body(static_cast<std::size_t>(state.range(0))));
    if (!request) {
        // The return keeps the loop from dereferencing an empty result when the body did not
        // decode.
        state.SkipWithError("the body did not decode");
        return;
    }
    // The written body need not be as long as the one decoded, so the throughput counts the bytes
    // that came out, summed over the iterations, where the decoding benchmark can multiply one
    // fixed input size.
    std::size_t written = 0;
    for (auto _ : state) {
        std::string out = chat::write_request_body(*request);
        written += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(written));
}
BENCHMARK(write_request_body)->Arg(1 << 10)->Arg(1 << 20);

}  // namespace
}  // namespace morvel::bench
