#include "service/event_stream_body.hpp"

#include <utility>

#include "config/catalogue.hpp"

namespace morvel::service {

asio::awaitable<http::Piece> EventStreamBody::next() {
    for (;;) {
        if (std::optional<http::Piece> ready = take_ready()) co_return std::move(*ready);
        feed(co_await upstream_->next());
    }
}

std::optional<http::Piece> EventStreamBody::take_ready() {
    while (handed_ == events_.size() && !finished_) {
        events_.clear();
        handed_ = 0;
        if (!upstream_ || converter_.at_limit()) {
            // The upstream ended, or an event outgrew the buffer bound: stop reading, convert what
            // is left and close with the final "[DONE]".
            upstream_.reset();
            converter_.finish(events_);
            finished_ = true;
            break;
        }
        std::optional<upstream::ChunkResult> chunk = upstream_->take_ready();
        if (!chunk) return std::nullopt;
        feed(std::move(*chunk));
    }
    if (handed_ == events_.size()) return http::Piece();
    // Every event the converter writes ends at its first blank line.
    const std::size_t end = events_.find("\n\n", handed_) + 2;
    if (handed_ == 0 && end == events_.size()) return std::exchange(events_, {});
    std::string event = events_.substr(handed_, end - handed_);
    handed_ = end;
    return event;
}

void EventStreamBody::feed(upstream::ChunkResult chunk) {
    if (chunk && *chunk) {
        converter_.feed(**chunk, events_);
    } else {
        // End of the upstream; a transport error is not shown to the client and ends it too.
        upstream_.reset();
    }
}

std::unique_ptr<http::BodyStream> convert_event_stream(std::unique_ptr<upstream::Body> upstream,
                                                       const config::ResolvedRoute& route, std::string model) {
    return std::make_unique<EventStreamBody>(
        std::move(upstream),
        adapters::inline_xml_tools::EventStreamConverter(route.tool_call_pattern, std::move(model),
                                                         route.streamed_tool_calls));
}

}  // namespace morvel::service
