// A curl multi handle with its connection pool (one per worker), driven by the worker's own
// io_context through curl's socket interface: curl's sockets and timer are waited on by Asio, and
// every curl call, callbacks included, runs on the worker's one thread (upstream/workers.hpp). No
// thread of its own, so an upstream answer reaches its consumer without a hand-off between threads.
// The driver must be destroyed before its io_context.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <curl/curl.h>

#include "upstream/curl/handles.hpp"
#include "upstream/curl/roots.hpp"
#include "upstream/curl/transfer.hpp"

namespace morvel::upstream {

class Driver : public std::enable_shared_from_this<Driver> {
public:
    enum class Command {
        Add,     // start the transfer
        Resume,  // the consumer has room again for a paused transfer
        Cancel,  // the consumer is gone: drop the transfer and its connection
    };

    // A driver doing its work on `executor`'s io_context that keeps at most `pooled` idle
    // connections.
    static std::expected<std::shared_ptr<Driver>, std::string> create(const asio::any_io_executor& executor,
                                                                      std::shared_ptr<Roots> roots, long pooled);
    // Transfers still running fail.
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Applies the command at once; from the worker's thread, outside curl's callbacks.
    void submit(Command command, const std::shared_ptr<Transfer>& transfer);
    // The trust roots of the transfers this driver runs; they live as long as the driver.
    Roots* roots() const { return roots_.get(); }
    // A handle for a transfer of this driver.
    HandlePool::Handle take_handle() { return handles_->take(); }

private:
    // One socket curl wants watched, and the waits on it that are under way. A connection's socket
    // is opened here and stays registered with the reactor while it lives, pooled or not; any
    // other socket curl opens itself and is watched only while curl wants it.
    struct Watch {
        Watch(const asio::any_io_executor& executor, curl_socket_t socket, bool owned)
            : socket(socket), descriptor(executor), owned(owned) {}
        curl_socket_t socket;
        asio::posix::stream_descriptor descriptor;
        bool owned;       // opened here, closed only when curl closes it
        int wanted = 0;   // CURL_POLL_IN and CURL_POLL_OUT bits
        bool reading = false;
        bool writing = false;
        bool removed = false;
    };

    Driver(const asio::any_io_executor& executor, CURLM* multi, std::shared_ptr<Roots> roots, long pooled);

    static curl_socket_t open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int close_socket(void* self, curl_socket_t socket);
    static int socket_callback(CURL* easy, curl_socket_t socket, int what, void* self, void* watch);
    static int timer_callback(CURLM* multi, long timeout_ms, void* self);
    void set_timer(std::chrono::steady_clock::time_point when);
    // Follows what curl wants of `socket`; false when the socket cannot be waited on.
    bool watch(curl_socket_t socket, int what);
    void wait(const std::shared_ptr<Watch>& watch, bool write);

    // Lets curl act on `socket` (or on its timers), then settles.
    void act(curl_socket_t socket, int events);
    // Makes the calls curl asked for, ends the finished transfers and hands what came out to the
    // consumers.
    void settle();
    void collect_finished();
    void deliver_ready();
    // Ends a transfer that curl no longer runs and hands the outcome to its consumer.
    static void end(const std::shared_ptr<Transfer>& transfer, CURLcode code);

    asio::any_io_executor executor_;
    asio::steady_timer timer_;
    CURLM* multi_;
    std::shared_ptr<Roots> roots_;
    std::shared_ptr<HandlePool> handles_;
    bool due_now_ = false;  // curl asked to be called again at once
    std::optional<std::chrono::steady_clock::time_point> deadline_;  // of curl's timer
    bool timer_set_ = false;                                         // timer_ waits for a deadline
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;
};

}  // namespace morvel::upstream
