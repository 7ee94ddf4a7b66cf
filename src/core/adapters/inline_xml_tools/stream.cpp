#include "adapters/inline_xml_tools/stream.hpp"

#include <algorithm>

#include "adapters/inline_xml_tools/own_chunk.hpp"
#include "adapters/inline_xml_tools/whole.hpp"
#include "text/trim.hpp"
#include "text/utf8.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

// Only two line feeds end an event, and only a "data: " line with its space counts
// (contract: event framing).
constexpr std::string_view kEventEnd = "\n\n";
constexpr std::string_view kDataPrefix = "data: ";
constexpr std::string_view kDoneEvent = "data: [DONE]\n\n";

// The trimmed text of the first "data: " line of one event (its bytes, closing blank line included),
// in the event itself or, for an event with bytes that are not UTF-8, in `decoded`. Decoding per
// event keeps characters whole that arrived split across chunks.
std::optional<std::string_view> event_data(std::string_view event, std::string& decoded) {
    if (!text::is_valid_utf8(event)) {
        decoded = text::decode_utf8_lossy(event);
        event = decoded;
    }
    std::string_view rest = event;
    while (!rest.empty()) {
        const std::size_t line_end = rest.find('\n');
        std::string_view line = rest.substr(0, line_end);
        rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(kDataPrefix)) return text::trim(line.substr(kDataPrefix.size()));
    }
    return std::nullopt;
}

// One chat.completion.chunk event carrying the model text that did not arrive as events.
void write_left_over_chunk(std::string& out, std::string_view text, std::string_view model,
                           const ToolCallPattern& pattern, const StampSource& stamps) {
    const Extraction extraction = extract_tool_calls(text, pattern);
    write_own_chunk(out, stamps, model, "0", extraction.content, extraction.calls, !extraction.calls.empty());
}

}  // namespace

EventStreamConverter::EventStreamConverter(std::shared_ptr<const ToolCallPattern> pattern, std::string model,
                                           StampSource stamps, StreamedToolCalls mode, std::size_t buffer_limit)
    : pattern_(std::move(pattern)), model_(std::move(model)), stamps_(std::move(stamps)), buffer_limit_(buffer_limit) {
    if (mode == StreamedToolCalls::AcrossEvents) across_events_.emplace(*pattern_);
}

void EventStreamConverter::feed(std::string_view bytes, std::string& out) {
    buffer_.append(bytes);
    // Events are taken from the front; the buffer is compacted once per feed, and the search for
    // the next event end resumes where the last one stopped, so a long event stays linear.
    std::size_t begin = 0;
    std::string decoded;
    for (std::size_t end; (end = buffer_.find(kEventEnd, std::max(searched_, begin))) != std::string::npos;) {
        const std::size_t next = end + kEventEnd.size();
        if (const auto data = event_data(std::string_view(buffer_).substr(begin, next - begin), decoded)) convert(*data, out);
        begin = next;
    }
    buffer_.erase(0, begin);
    searched_ = buffer_.empty() ? 0 : buffer_.size() - 1;  // an event end may start at the last byte
}

void EventStreamConverter::finish(std::string& out) {
    const std::string left_over = text::decode_utf8_lossy(std::move(buffer_));
    buffer_.clear();
    searched_ = 0;
    if (across_events_) across_events_->write_held(out, model_, stamps_);
    if (!text::trim(left_over).empty()) write_left_over_chunk(out, left_over, model_, *pattern_, stamps_);
    out += kDoneEvent;
}

bool EventStreamConverter::at_limit() const { return buffer_.size() > buffer_limit_; }

void EventStreamConverter::convert(std::string_view data, std::string& out) {
    // The upstream's own end is passed on where it stood; finish() adds ours (contract: two "[DONE]"
    // events).
    if (data == "[DONE]") {
        if (across_events_) across_events_->write_held(out, model_, stamps_);
        out += kDoneEvent;
        return;
    }
    // Room for the event as it came and a little more, so that it is not written in steps.
    out.reserve(out.size() + kDataPrefix.size() + data.size() + kEventEnd.size() + 64);
    out += kDataPrefix;
    // Per event, calls are numbered from 0 within each delta (contract: per-event tags).
    const bool json = across_events_ ? across_events_->write_edited(out, data)
                                     : write_edited_choices(out, data, "delta", *pattern_, true);
    if (!json) out += data;
    out += kEventEnd;
}

}  // namespace morvel::adapters::inline_xml_tools
