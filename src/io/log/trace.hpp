// The request-trace layer: a span "request{method uri version}" per request, debug events when it
// starts and when its response head is ready, and an error event "response failed" for a 5xx
// status or a streamed body that fails.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace morvel::log {

class RequestTrace {
public:
    // Opens the span and emits "started processing request".
    explicit RequestTrace(const http::Request& head);

    // "finished processing request" with latency and status; "response failed" for 5xx.
    void finished(unsigned status) const;
    // "response failed" for a body that failed while it was produced.
    void failed(std::string_view error) const;

private:
    // "request{method=... uri=... version=...}", built only for an event that is written; empty
    // where the filter leaves out the span's debug level.
    std::string span() const;
    long long latency_ms() const;

    std::string method_;
    std::string target_;
    std::string version_;
    std::chrono::steady_clock::time_point start_;
};

// The streamed body of `trace`'s response; a failure inside `inner` is logged, then passed on.
std::unique_ptr<http::BodyStream> traced(std::unique_ptr<http::BodyStream> inner, std::shared_ptr<const RequestTrace> trace);

}  // namespace morvel::log
