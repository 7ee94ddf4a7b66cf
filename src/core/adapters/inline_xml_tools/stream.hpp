// Streamed answers of an inline-tool upstream, as a state machine: bytes are fed as they arrive,
// cut into server-sent events at blank lines ("\n\n"), and each event is converted on its own
// (tool-call tags inside a delta's content become that delta's tool calls). At the end, left-over
// text becomes one final chunk and the stream closes with its own "[DONE]" event.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/inline_xml_tools/across_events.hpp"
#include "adapters/inline_xml_tools/extract.hpp"
#include "adapters/inline_xml_tools/stamp_source.hpp"
#include "adapters/inline_xml_tools/streamed_tool_calls.hpp"

namespace morvel::adapters::inline_xml_tools {

class EventStreamConverter {
public:
    static constexpr std::size_t kDefaultBufferLimit = 4 * 1024 * 1024;

    // The chunks it writes itself take their ids and times from `stamps`.
    EventStreamConverter(std::shared_ptr<const ToolCallPattern> pattern, std::string model, StampSource stamps,
                         StreamedToolCalls mode = StreamedToolCalls::PerEvent,
                         std::size_t buffer_limit = kDefaultBufferLimit);

    // Appends the event texts ("data: ...\n\n") produced by `bytes` to `out`.
    void feed(std::string_view bytes, std::string& out);
    // Passes on the text still held across events, converts the left-over text, if any, and
    // appends the closing "data: [DONE]\n\n". Call once, at the clean end of the upstream.
    void finish(std::string& out);
    // The buffer holds more than the limit without a complete event: the upstream has failed.
    bool at_limit() const;
    std::size_t buffer_limit() const { return buffer_limit_; }

private:
    void convert(std::string_view data, std::string& out);

    std::shared_ptr<const ToolCallPattern> pattern_;
    std::string model_;
    StampSource stamps_;
    std::optional<AcrossEvents> across_events_;  // set when tags are looked for across events
    std::size_t buffer_limit_;
    std::string buffer_;
    std::size_t searched_ = 0;  // bytes of buffer_ already known to hold no event end
};

}  // namespace morvel::adapters::inline_xml_tools
