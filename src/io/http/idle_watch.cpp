#include "http/idle_watch.hpp"

#include <algorithm>
#include <string>

#include "log/output.hpp"

namespace morvel::http {
namespace {

std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

}  // namespace

IdleWatch::IdleWatch(const asio::any_io_executor& executor, const IdleLimits& limits)
    : timer_(executor), limits_(limits), shortest_(std::min({limits.head, limits.body, limits.request})) {}

void IdleWatch::start() {
    wait_for(Waiting::Request);
    arm(began_ + shortest_);
}

void IdleWatch::stop() {
    stopped_ = true;
    timer_.cancel();
}

void IdleWatch::wait_for(Waiting waiting) {
    if (waiting == waiting_) return;
    waiting_ = waiting;
    if (waiting != Waiting::Nothing) began_ = last_bytes_ = std::chrono::steady_clock::now();
}

void IdleWatch::arm(time_point at) {
    timer_.expires_at(at);
    // The handler keeps the watch: a timer that has fired may run its handler after the connection
    // has stopped it.
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
        if (!self->stopped_) self->check();
    });
}

void IdleWatch::check() {
    const time_point now = std::chrono::steady_clock::now();
    time_point due = time_point::max();
    std::string passed;
    switch (waiting_) {
        case Waiting::Nothing:
            break;
        case Waiting::Request:
            due = last_bytes_ + limits_.request;
            passed = "no request in progress and no bytes for " + duration_text(limits_.request);
            break;
        case Waiting::Head:
            due = began_ + limits_.head;
            passed = "request head not complete " + duration_text(limits_.head) + " after its first byte";
            break;
        case Waiting::Body:
            due = last_bytes_ + limits_.body;
            passed = "no request body bytes for " + duration_text(limits_.body);
            break;
    }
    // Every wait lasts at least the shortest limit, and the timer fires at least that often, so
    // it is never late for a limit.
    if (now < due) {
        arm(std::min(due, now + shortest_));
        return;
    }
    expired_ = true;
    waiting_ = Waiting::Nothing;
    log::event(log::logger(log::kServer), spdlog::level::debug, {}, "closing idle connection: " + passed);
    if (action_) action_();
}

}  // namespace morvel::http
