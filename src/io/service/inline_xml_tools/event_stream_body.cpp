/*
 * Feeds upstream chunks to the converter and hands out the resulting events one at a time.
 * take_ready does the work with what is already there, while next awaits a chunk only when
 * take_ready has nothing to give. Both go through feed, which appends to events_ or records how
 * the upstream ended.
 */
#include "service/inline_xml_tools/event_stream_body.hpp"

#include <stdexcept>
#include <utility>

#include "config/catalogue.hpp"
#include "system/stamps.hpp"

namespace morvel::service {

asio::awaitable<http::Piece> EventStreamBody::next() {
    for (;;) {
        if (std::optional<http::Piece> ready = take_ready()) co_return std::move(*ready);
        // upstream_ is still set here: take_ready returns nullopt only after asking it for a
        // chunk.
        feed(co_await upstream_->next());
    }
}

std::optional<http::Piece> EventStreamBody::take_ready() {
    while (handed_ == events_.size() && !finished_) {
        events_.clear();
        handed_ = 0;
        // The events converted before a failure have been handed on; what is buffered is cut off
        // and is never shown as content (contract: a failed stream ends broken).
        if (failure_) throw std::runtime_error(*failure_);
        // The continue leads back to the failure check, which throws. That check has to precede
        // the test for a missing upstream, because a failure resets upstream_ too and would
        // otherwise be finished like a normal end.
        if (converter_.at_limit()) {
            upstream_.reset();
            failure_ = "upstream event longer than " + std::to_string(converter_.buffer_limit()) + " bytes";
            continue;
        }
        if (!upstream_) {
            converter_.finish(events_);
            finished_ = true;
            break;
        }
        std::optional<upstream::ChunkResult> chunk = upstream_->take_ready();
        if (!chunk) return std::nullopt;
        feed(std::move(*chunk));
    }
    if (handed_ == events_.size()) return http::Piece{.end = true};
    // Every event the converter writes ends at its first blank line.
    const std::size_t end = events_.find("\n\n", handed_) + 2;
    // A lone event is moved out without a copy. With two 9-byte events, the first call returns
    // bytes 0 to 8 and sets handed_ to 9, the second returns the rest, and the call after that
    // clears the buffer.
    if (handed_ == 0 && end == events_.size()) return http::Piece{std::exchange(events_, {})};
    std::string event = events_.substr(handed_, end - handed_);
    handed_ = end;
    return http::Piece{std::move(event)};
}

void EventStreamBody::feed(upstream::ChunkResult chunk) {
    if (!chunk) failure_ = std::move(chunk.error());
    if (chunk && !chunk->end) {
        converter_.feed(chunk->bytes, events_);
    } else {
        upstream_.reset();
    }
}

std::unique_ptr<http::BodyStream> convert_event_stream(std::unique_ptr<upstream::Body> upstream,
                                                       const config::ResolvedRoute& route, std::string model) {
    return std::make_unique<EventStreamBody>(
        std::move(upstream),
        adapters::inline_xml_tools::EventStreamConverter(route.tool_call_pattern, std::move(model),
                                                         system::system_stamps(), route.streamed_tool_calls));
}

}  // namespace morvel::service
