// A wake-up for coroutines on one strand: waiters loop on their condition and wait; notify()
// wakes every current waiter. Waiting can be cancelled like any Asio operation.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace morvel::http {

class Signal {
public:
    explicit Signal(const asio::any_io_executor& executor)
        : timer_(executor, asio::steady_timer::time_point::max()) {}

    asio::awaitable<void> wait() { co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable)); }
    void notify() { timer_.cancel(); }

private:
    asio::steady_timer timer_;
};

}  // namespace morvel::http
