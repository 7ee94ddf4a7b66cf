// Tool-call extraction on large model text: many distinct tags (each removal must not rescan the
// whole text) and stray open texts between them.
#include <benchmark/benchmark.h>

#include <string>

#include "adapters/inline_xml_tools/extract.hpp"

namespace {

using morvel::adapters::inline_xml_tools::ToolCallPattern;

std::string distinct_tags(std::size_t bytes, bool with_stray_open) {
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i) {
        text += "Step " + std::to_string(i) + ". ";
        if (with_stray_open && i % 100 == 0) text += "(about <tool_use>) ";
        text += "<tool_use> name=\"f" + std::to_string(i % 7) + "\" id=\"call_" + std::to_string(i) +
                "\">{\"n\": " + std::to_string(i) + "}</tool_use>\n";
    }
    return text;
}

void BM_ExtractDistinctTags(benchmark::State& state) {
    const ToolCallPattern pattern{morvel::config::ToolFormatProfile{}};
    const std::string text = distinct_tags(1 << 20, state.range(0) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(extract_tool_calls(text, pattern));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExtractDistinctTags)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
