/*
 * Keeps who holds the lock in readers_ and writer_ and who waits in queue_, all changed under
 * mutex_. The side that lets go grants the lock: unlock, unlock_shared or a cancellation runs
 * admit, which updates the fields on the waiter's behalf and collects its handler, and complete
 * posts the handlers once mutex_ is free. A waiter resumed without an error therefore already
 * holds the lock and does not compete for it again.
 */
#include "service/rw_lock.hpp"

#include <algorithm>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace morvel::service {

bool RwLock::try_acquire(bool writer) {
    if (!queue_.empty() || writer_) return false;
    if (writer) {
        if (readers_ != 0) return false;
        writer_ = true;
    } else {
        ++readers_;
    }
    return true;
}

// Grants from the front until the head cannot be served. With a free lock and a queue of reader,
// reader, writer, reader, the first two are admitted, then the writer finds readers_ at 2 and ends
// the loop, and the last reader stays behind it.
void RwLock::admit(std::vector<Handler>& ready) {
    while (!queue_.empty() && !writer_) {
        Waiter& head = queue_.front();
        if (head.writer) {
            if (readers_ != 0) return;
            writer_ = true;
        } else {
            ++readers_;
        }
        ready.push_back(std::move(head.handler));
        queue_.pop_front();
    }
}

void RwLock::complete(std::vector<Handler>& ready, boost::system::error_code ec) {
    for (Handler& handler : ready) {
        // Resume the waiter on its own executor, never inside the caller's critical path.
        asio::post(handler.executor, [resume = std::move(handler.resume), ec]() mutable { std::move(resume)(ec); });
    }
}

asio::awaitable<void> RwLock::lock_shared() { return wait(false); }

bool RwLock::try_lock_shared() {
    std::lock_guard guard(mutex_);
    return try_acquire(false);
}
asio::awaitable<void> RwLock::lock() { return wait(true); }

asio::awaitable<void> RwLock::wait(bool writer) {
    {
        std::lock_guard guard(mutex_);
        if (try_acquire(writer)) co_return;
    }
    // The initiation captures nothing that owns resources: g++ 12 destroys an initiation given to
    // async_initiate as a temporary once too often, which for a captured executor dropped a
    // reference it did not own (and freed a connection's strand while it was still in use).
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code)>(
        [this, writer](auto resume) {
            asio::any_io_executor executor = asio::get_associated_executor(resume);
            Handler handler{std::move(resume), std::move(executor)};
            std::vector<Handler> ready;
            {
                std::lock_guard guard(mutex_);
                // A second try, since the lock may have been released after the first one let go
                // of mutex_; without it this waiter could queue on a free lock with no unlock to
                // come that would admit it.
                if (try_acquire(writer)) {
                    ready.emplace_back(std::move(handler));
                } else {
                    const std::uint64_t id = next_id_++;
                    auto slot = asio::get_associated_cancellation_slot(handler.resume);
                    if (slot.is_connected()) {
                        slot.assign([this, id](asio::cancellation_type) {
                            std::vector<Handler> cancelled, admitted;
                            {
                                std::lock_guard guard(mutex_);
                                // Looked up by id, since the waiter may already have been admitted
                                // and taken out; the cancellation then does nothing and the grant
                                // stands.
                                const auto found = std::ranges::find(queue_, id, &Waiter::id);
                                if (found == queue_.end()) return;
                                cancelled.push_back(std::move(found->handler));
                                queue_.erase(found);
                                admit(admitted);  // a cancelled writer may have held back readers
                            }
                            complete(cancelled, asio::error::operation_aborted);
                            complete(admitted);
                        });
                    }
                    // Queued under the same hold of mutex_ as the failed try, so no release can
                    // fall between the two.
                    queue_.push_back(Waiter{writer, id, std::move(handler)});
                }
            }
            complete(ready);
        },
        asio::use_awaitable);
}

void RwLock::unlock_shared() {
    std::vector<Handler> ready;
    {
        std::lock_guard guard(mutex_);
        --readers_;
        admit(ready);
    }
    complete(ready);
}

void RwLock::unlock() {
    std::vector<Handler> ready;
    {
        std::lock_guard guard(mutex_);
        writer_ = false;
        admit(ready);
    }
    complete(ready);
}

}  // namespace morvel::service
