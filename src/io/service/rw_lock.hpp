// An asynchronous readers-writer lock that admits waiters in arrival order: a waiting writer holds
// back readers that arrive after it, so a writer is never starved. Waiting suspends the coroutine;
// no thread blocks. A waiter that is cancelled leaves the queue and the lock stays usable.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace morvel::service {

namespace asio = boost::asio;

class RwLock {
public:
    RwLock() = default;
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    // Both throw boost::system::system_error(operation_aborted) when the wait is cancelled.
    asio::awaitable<void> lock_shared();
    asio::awaitable<void> lock();
    // The read side at once, when no writer holds it or waits for it; false otherwise.
    bool try_lock_shared();
    void unlock_shared();
    void unlock();

private:
    // A suspended waiter and the executor it resumes on.
    struct Handler {
        asio::any_completion_handler<void(boost::system::error_code)> resume;
        asio::any_io_executor executor;
    };
    struct Waiter {
        bool writer;
        std::uint64_t id;
        Handler handler;
    };

    asio::awaitable<void> wait(bool writer);
    bool try_acquire(bool writer);      // caller holds mutex_
    void admit(std::vector<Handler>& ready);  // caller holds mutex_
    static void complete(std::vector<Handler>& ready, boost::system::error_code ec = {});

    std::mutex mutex_;  // guards the fields below; held only for bookkeeping, never while waiting
    std::size_t readers_ = 0;
    bool writer_ = false;
    // A list, not a deque: taking out a cancelled waiter must not move the others, because this
    // Boost version's any_completion_handler cannot be move-assigned (its move assignment wraps
    // the handler in itself again and again until the stack runs out).
    std::list<Waiter> queue_;
    std::uint64_t next_id_ = 0;
};

}  // namespace morvel::service
