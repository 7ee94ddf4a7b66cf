// Time limits for connections that do nothing, so that clients that leave connections open (a
// leaked keep-alive connection, half a request) cannot hold the service's descriptors for ever.
// Responses in progress are never cut, and a connection that keeps sending is never affected.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace morvel::http {

namespace asio = boost::asio;

struct IdleLimits {
    std::chrono::milliseconds head;     // a request head not complete this long after its first byte
    std::chrono::milliseconds body;     // a request body that receives no bytes for this long
    std::chrono::milliseconds request;  // no request in progress (HTTP/2: no open stream) and no bytes
};

inline constexpr IdleLimits kIdleLimits{std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::seconds(60)};

// One connection's watch over the limits. Its one timer checks the times below when it fires
// instead of being re-armed at each read (a read only notes the time), and fires at least once per
// shortest limit while the connection lasts. When a limit passes it logs the close at debug level
// under the server's target and runs the connection's expiry action, once.
class IdleWatch : public std::enable_shared_from_this<IdleWatch> {
public:
    // What the connection waits for now; Nothing while a response is in progress.
    enum class Waiting { Nothing, Request, Head, Body };

    IdleWatch(const asio::any_io_executor& executor, const IdleLimits& limits);

    // Starts watching, waiting for a request; the connection calls stop() before it ends.
    void start();
    void stop();

    // What ends the connection when a limit passes; it runs on the connection's executor.
    void on_expiry(std::function<void()> action) { action_ = std::move(action); }

    // The connection now waits for `waiting`, from now on; nothing changes when it already does.
    void wait_for(Waiting waiting);
    // Bytes have arrived: a request or a body that waits for them is not idle.
    void bytes_arrived() { last_bytes_ = std::chrono::steady_clock::now(); }

    // Whether a limit passed and ended the connection.
    bool expired() const { return expired_; }

private:
    using time_point = std::chrono::steady_clock::time_point;

    void arm(time_point at);
    void check();

    asio::steady_timer timer_;
    IdleLimits limits_;
    std::chrono::milliseconds shortest_;
    std::function<void()> action_;
    Waiting waiting_ = Waiting::Nothing;
    time_point began_;       // of the current wait
    time_point last_bytes_;  // or the start of the wait, if later
    bool stopped_ = false;
    bool expired_ = false;
};

}  // namespace morvel::http
