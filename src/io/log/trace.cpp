/*
 * Logs the course of one request: its start, its finished response head and any failure, including
 * one that comes while the body is still streaming. A RequestTrace holds the request's identity
 * and start time, and each event derives its span and latency from them. TracedStream wraps a body
 * and shares ownership of the trace, so a late failure is still logged against the right request.
 * It only observes: pieces and exceptions pass through unchanged.
 */
#include "log/trace.hpp"

#include <exception>

#include <boost/asio/error.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/system/system_error.hpp>

#include "log/output.hpp"

namespace morvel::log {
namespace {

namespace asio = boost::asio;

std::string status_text(unsigned status) {
    namespace beast_http = boost::beast::http;
    // The number printed comes from the argument, so a status the library does not list keeps it:
    // 503 gives "503 Service Unavailable", 555 gives "555 <unknown status code>".
    const auto known = beast_http::int_to_status(status);
    const std::string_view reason =
        known == beast_http::status::unknown ? "<unknown status code>" : beast_http::obsolete_reason(known);
    return std::to_string(status) + " " + std::string(reason);
}

class TracedStream final : public http::BodyStream {
public:
    TracedStream(std::unique_ptr<http::BodyStream> inner, std::shared_ptr<const RequestTrace> trace)
        : inner_(std::move(inner)), trace_(std::move(trace)) {}

    asio::awaitable<http::Piece> next() override {
        try {
            co_return co_await inner_->next();
        } catch (const std::exception& error) {
            note(error);
            throw;
        }
    }

    // Both ways of pulling a piece need the same handler, since a body can fail in either; the
    // bare throw keeps the exception's original type.
    std::optional<http::Piece> take_ready() override {
        try {
            return inner_->take_ready();
        } catch (const std::exception& error) {
            note(error);
            throw;
        }
    }

private:
    // A pull cancelled because the client went away is not a failure of the body.
    void note(const std::exception& error) const {
        // An exception of another type, such as std::runtime_error, gives a null pointer here and
        // is logged as a failure.
        const auto* system_error = dynamic_cast<const boost::system::system_error*>(&error);
        if (system_error == nullptr || system_error->code() != asio::error::operation_aborted) trace_->failed(error.what());
    }

    std::unique_ptr<http::BodyStream> inner_;
    std::shared_ptr<const RequestTrace> trace_;
};

}  // namespace

RequestTrace::RequestTrace(const http::Request& head)
    : method_(head.method), target_(head.target), version_(head.version), start_(std::chrono::steady_clock::now()) {
    if (auto& trace = logger(kTrace); trace.should_log(spdlog::level::debug)) {
        event(trace, spdlog::level::debug, span(), "started processing request");
    }
}

void RequestTrace::finished(unsigned status) const {
    auto& trace = logger(kTrace);
    // A 5xx status must get past the early return below even when debug is off, because its error
    // event is written at a higher level.
    const bool server_error = status >= 500 && status <= 599;
    if (!server_error && !trace.should_log(spdlog::level::debug)) return;
    // Measured once, so that both events of a 5xx response report the same latency.
    const std::string latency = std::to_string(latency_ms());
    event(trace, spdlog::level::debug, span(), "finished processing request",
          {{"latency", latency}, {"status", std::to_string(status)}});
    if (server_error) {
        event(trace, spdlog::level::err, span(), "response failed",
              {{"classification", "Status code: " + status_text(status)}, {"latency", latency}});
    }
}

void RequestTrace::failed(std::string_view error) const {
    event(logger(kTrace), spdlog::level::err, span(), "response failed",
          {{"classification", "Error: " + std::string(error)}, {"latency", std::to_string(latency_ms())}});
}

// The span is at debug level: under a filter that leaves debug out for the trace target it is not
// recorded, and the error events it would enclose are written without it.
std::string RequestTrace::span() const {
    if (!logger(kTrace).should_log(spdlog::level::debug)) return {};
    return log::span("request", {{"method", method_}, {"uri", target_}, {"version", version_}});
}

// The steady clock keeps the difference from jumping when the wall clock is adjusted. The cast
// truncates, so 1.9 ms is reported as 1.
long long RequestTrace::latency_ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
}

std::unique_ptr<http::BodyStream> traced(std::unique_ptr<http::BodyStream> inner, std::shared_ptr<const RequestTrace> trace) {
    return std::make_unique<TracedStream>(std::move(inner), std::move(trace));
}

}  // namespace morvel::log
