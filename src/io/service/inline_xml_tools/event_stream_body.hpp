// The streamed body of an inline-tool answer: upstream chunks go through the event-stream
// converter as the client reads, and each event it produces is one piece of the body. The upstream
// is read only when the client asks for more, and dropping this body (the client went away) drops
// the upstream transfer with it. An upstream that fails (a transport error, or an event that
// outgrows the converter's bound) fails the body: the events converted before are handed on, then
// the next read throws, so the client's answer ends as a broken one and never as a complete one
// whose last words were cut.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "adapters/inline_xml_tools/stream.hpp"
#include "config/catalogue.hpp"
#include "http/message.hpp"
#include "upstream/client.hpp"

namespace morvel::service {

namespace asio = boost::asio;

class EventStreamBody final : public http::BodyStream {
public:
    EventStreamBody(std::unique_ptr<upstream::Body> upstream,
                    adapters::inline_xml_tools::EventStreamConverter converter)
        : upstream_(std::move(upstream)), converter_(std::move(converter)) {}

    asio::awaitable<http::Piece> next() override;
    std::optional<http::Piece> take_ready() override;

private:
    // Converts an upstream chunk into events_; the end or a failure drops the upstream, and a
    // failure is kept for the read after the events before it.
    void feed(upstream::ChunkResult chunk);

    std::unique_ptr<upstream::Body> upstream_;  // null once the upstream has ended
    adapters::inline_xml_tools::EventStreamConverter converter_;
    std::string events_;       // converted, not yet handed on
    std::size_t handed_ = 0;  // bytes of events_ already handed on
    std::optional<std::string> failure_;  // why the upstream failed, once it has
    bool finished_ = false;
};

// The response body of a streamed inline answer.
std::unique_ptr<http::BodyStream> convert_event_stream(std::unique_ptr<upstream::Body> upstream,
                                                       config::ResolvedRoute const& route, std::string model);

}  // namespace morvel::service
