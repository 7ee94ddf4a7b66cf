// Hands a result that the curl thread produces back to the coroutine that waits for it, on that
// coroutine's own executor (its strand), without blocking any thread. The wait can be cancelled
// like any Asio operation: it then ends at once with a failure, and the later result is dropped.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace morvel::upstream {

namespace asio = boost::asio;

// Called at most once, from any thread, with the result.
template <typename T>
using Waiter = std::move_only_function<void(T)>;

// Suspends the calling coroutine and gives `arm` the waiter that resumes it. The coroutine's
// executor counts as busy until the wait has ended. A cancellation ends the wait with
// `T(std::unexpected("operation cancelled"))`.
template <typename T, typename Arm>
asio::awaitable<T> wait_for(Arm arm) {
    // g++ 12 destroys a temporary given to async_initiate once too often: the arm may only refer.
    static_assert(std::is_trivially_destructible_v<Arm>, "the arm must not own anything");
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
        [](auto handler, Arm arm) {
            auto executor = asio::prefer(asio::get_associated_executor(handler),
                                         asio::execution::outstanding_work.tracked);
            auto slot = asio::get_associated_cancellation_slot(handler);
            using Handler = decltype(handler);
            using Executor = decltype(executor);
            struct Pending {
                Handler handler;
                Executor executor;
                std::atomic<bool> ended{false};
            };
            auto pending = std::make_shared<Pending>(std::move(handler), std::move(executor));
            // The first of the result and a cancellation ends the wait; whichever comes second is dropped.
            const auto end = [](const std::shared_ptr<Pending>& pending, T value) {
                if (pending->ended.exchange(true)) return;
                asio::post(pending->executor, [pending, value = std::move(value)]() mutable {
                    std::move(pending->handler)(std::move(value));
                });
            };
            if (slot.is_connected()) {
                // Weak, so that a waiter dropped unused still ends the coroutine as before.
                slot.assign([weak = std::weak_ptr<Pending>(pending), end](asio::cancellation_type) {
                    if (const auto alive = weak.lock()) end(alive, T(std::unexpected(std::string("operation cancelled"))));
                });
            }
            std::move(arm)(Waiter<T>([pending, end](T value) { end(pending, std::move(value)); }));
        },
        asio::use_awaitable, std::move(arm));
}

}  // namespace morvel::upstream
