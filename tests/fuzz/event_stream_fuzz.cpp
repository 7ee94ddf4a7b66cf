// An upstream event stream cut into chunks at fuzzer-chosen places must convert exactly as the
// same bytes in one piece, with tags looked for in each event or across events.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/inline_xml_tools/extract.hpp"
#include "adapters/inline_xml_tools/stream.hpp"

namespace ix = morvel::adapters::inline_xml_tools;

// Fixed ids and times, so that the two conversions give the same bytes.
static const ix::StampSource kStamps{[] { return std::string("uuid"); }, [] { return std::uint64_t{1700000000}; }};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const auto pattern = std::make_shared<const ix::ToolCallPattern>(morvel::config::ToolFormatProfile{});
    const unsigned step = data[0] % 17 + 1;  // chunk length chosen by the fuzzer
    const auto mode = data[0] >= 128 ? ix::StreamedToolCalls::AcrossEvents : ix::StreamedToolCalls::PerEvent;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    // A stream that reaches the buffer bound is cut where the bound is found, which depends on the
    // chunks (an event longer than the bound passes when it comes whole in one chunk); such streams
    // are not compared. The bound is read before finish(), which empties the buffer.
    std::string whole, pieces;
    ix::EventStreamConverter one(pattern, "m", kStamps, mode, 4096);
    one.feed(stream, whole);
    const bool one_cut = one.at_limit();
    one.finish(whole);

    ix::EventStreamConverter split(pattern, "m", kStamps, mode, 4096);
    for (std::size_t at = 0; at < stream.size() && !split.at_limit(); at += step) {
        split.feed(stream.substr(at, step), pieces);
    }
    const bool split_cut = split.at_limit();
    split.finish(pieces);
    if (!one_cut && !split_cut && whole != pieces) {
        __builtin_trap();
    }
    return 0;
}
