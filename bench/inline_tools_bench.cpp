// The inline tool adapter's hot paths: tag extraction, the event-stream converter and the
// whole-response conversion.
#include <benchmark/benchmark.h>

#include <memory>

#include "adapters/inline_xml_tools/extract.hpp"
#include "adapters/inline_xml_tools/prompt.hpp"
#include "adapters/inline_xml_tools/stream.hpp"
#include "adapters/inline_xml_tools/whole.hpp"
#include "chat/decode.hpp"
#include "config/records.hpp"
#include "texts.hpp"

namespace morvel::bench {
namespace {

namespace inline_tools = adapters::inline_xml_tools;

// The pattern is built on the first call and later calls return the same object, so iterations
// share one compiled expression. It is handed out by reference because the type cannot be copied.
const inline_tools::ToolCallPattern& default_pattern() {
    static const inline_tools::ToolCallPattern pattern{config::ToolFormatProfile{}};
    return pattern;
}

// Fixed ids and times: the service's own come from the I/O side.
const inline_tools::StampSource kStamps{[] { return std::string("uuid"); }, [] { return std::uint64_t{1700000000}; }};

void extract_tool_calls(benchmark::State& state) {
    const std::string text = model_text(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        auto extraction = inline_tools::extract_tool_calls(text, default_pattern());
        benchmark::DoNotOptimize(extraction);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Three sizes with tags off and on make six runs. The runs without tags give the cost of text that
// yields no calls.
BENCHMARK(extract_tool_calls)
    ->ArgNames({"bytes", "tags"})
    ->ArgsProduct({{10 << 10, 100 << 10, 1 << 20}, {0, 1}});

// The stream arrives in 4 KiB reads, as from a socket.
void event_stream_converter(benchmark::State& state) {
    const std::string stream = event_stream(static_cast<std::size_t>(state.range(0)));
    const auto pattern = std::make_shared<const inline_tools::ToolCallPattern>(config::ToolFormatProfile{});
    std::string out;
    for (auto _ : state) {
        inline_tools::EventStreamConverter converter(pattern, "bench", kStamps);
        out.clear();
        for (std::size_t at = 0; at < stream.size(); at += 4096)
            converter.feed(std::string_view(stream).substr(at, 4096), out);
        converter.finish(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(event_stream_converter)->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20);

// A token-streamed answer, one event per read as a token-streaming server's events arrive
// ("piece" 0) or in 4 KiB reads, with tags looked for in each event alone ("across" 0) or across
// events, a tag every 2 KiB of text or ("dense" 1) every 200 bytes.
void token_stream_converter(benchmark::State& state) {
    const std::vector<std::string> events = token_event_stream(static_cast<std::size_t>(state.range(0)), state.range(3) != 0);
    std::string stream;
    for (const std::string& event : events) stream += event;
    const std::size_t piece = static_cast<std::size_t>(state.range(1));
    const auto mode = state.range(2) ? inline_tools::StreamedToolCalls::AcrossEvents : inline_tools::StreamedToolCalls::PerEvent;
    const auto pattern = std::make_shared<const inline_tools::ToolCallPattern>(config::ToolFormatProfile{});
    std::string out;
    for (auto _ : state) {
        inline_tools::EventStreamConverter converter(pattern, "bench", kStamps, mode);
        out.clear();
        if (piece == 0) {
            for (const std::string& event : events) converter.feed(event, out);
        } else {
            for (std::size_t at = 0; at < stream.size(); at += piece) converter.feed(std::string_view(stream).substr(at, piece), out);
        }
        converter.finish(out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(token_stream_converter)
    ->ArgNames({"bytes", "piece", "across", "dense"})
    ->ArgsProduct({{10 << 10, 100 << 10, 1 << 20}, {0, 4096}, {0, 1}, {0, 1}});

void convert_whole_response(benchmark::State& state) {
    const std::string_view body = kTypicalCompletion;
    for (auto _ : state) {
        std::string response = inline_tools::convert_whole_response(body, "bench", default_pattern(), kStamps);
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(convert_whole_response);

// The upstream body of an agent's request: the tool prompt carries the tool definitions as text
// inside a JSON string, a quote every few bytes.
void build_upstream_body(benchmark::State& state) {
    const auto request = chat::decode_chat_request(agent_request_body(static_cast<std::size_t>(state.range(0))));
    if (!request) {
        state.SkipWithError("the request does not decode");
        return;
    }
    const config::NamedProfile profile;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string body = inline_tools::build_upstream_body(*request, profile, kStamps);
        bytes += body.size();
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(build_upstream_body)->Arg(1)->Arg(40);

}  // namespace
}  // namespace morvel::bench
