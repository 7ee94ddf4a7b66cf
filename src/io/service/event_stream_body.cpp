#include "service/event_stream_body.hpp"

#include "config/catalogue.hpp"

namespace morvel::service {

asio::awaitable<std::optional<std::string>> EventStreamBody::next() {
    std::string events;
    while (events.empty() && !finished_) {
        if (!upstream_ || converter_.at_limit()) {
            // The upstream ended, or an event outgrew the buffer bound: stop reading, convert what
            // is left and close with the final "[DONE]".
            upstream_.reset();
            converter_.finish(events);
            finished_ = true;
            break;
        }
        auto chunk = co_await upstream_->next();
        if (!chunk || !*chunk) {
            // End of the upstream; a transport error is not shown to the client and ends it too.
            upstream_.reset();
            continue;
        }
        converter_.feed(**chunk, events);
    }
    if (events.empty()) co_return std::nullopt;
    co_return events;
}

std::unique_ptr<http::BodyStream> convert_event_stream(std::unique_ptr<upstream::Body> upstream,
                                                       const config::ResolvedRoute& route, std::string model) {
    return std::make_unique<EventStreamBody>(
        std::move(upstream),
        adapters::inline_xml_tools::EventStreamConverter(route.tool_call_pattern, std::move(model)));
}

}  // namespace morvel::service
