// Hands a result that the upstream driver produces back to the coroutine that waits for it, on that
// coroutine's own executor, without blocking the thread. The wait can be cancelled
// like any Asio operation (the client went away): the coroutine then resumes at once with
// operation_aborted, and the result, should it still come, is dropped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace morvel::upstream {

namespace asio = boost::asio;

// Called at most once, on the worker's thread, with the result.
template <typename T>
using Waiter = std::move_only_function<void(T)>;

namespace detail {

// The suspended coroutine's handler, taken by whichever comes first: the result or a cancellation.
// Both come on the worker's thread (upstream/workers.hpp).
template <typename Handler, typename Executor>
class PendingResume {
public:
    PendingResume(Handler handler, Executor executor) : handler_(std::move(handler)), executor_(std::move(executor)) {}

    template <typename T>
    void resume(boost::system::error_code ec, T value) {
        if (!handler_) return;
        Handler handler = std::move(*handler_);
        handler_.reset();
        asio::post(executor_, [handler = std::move(handler), ec, value = std::move(value)]() mutable {
            std::move(handler)(ec, std::move(value));
        });
    }

private:
    std::optional<Handler> handler_;
    Executor executor_;
};

}  // namespace detail

// Suspends the calling coroutine and gives `arm` the waiter that resumes it. The coroutine's
// executor counts as busy until the result has been handed over or the wait was cancelled.
// A cancelled wait throws operation_aborted in the coroutine. T must be default-constructible.
template <typename T, typename Arm>
asio::awaitable<T> wait_for(Arm arm) {
    // g++ 12 destroys a temporary given to async_initiate once too often: the arm may only refer.
    static_assert(std::is_trivially_destructible_v<Arm>, "the arm must not own anything");
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code, T)>(
        [](auto handler, Arm arm) {
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto executor = asio::prefer(asio::get_associated_executor(handler),
                                         asio::execution::outstanding_work.tracked);
            using Pending = detail::PendingResume<decltype(handler), decltype(executor)>;
            auto pending = std::make_shared<Pending>(std::move(handler), std::move(executor));
            if (slot.is_connected()) {
                slot.assign([pending](asio::cancellation_type) {
                    pending->resume(asio::error::operation_aborted, T{});
                });
            }
            std::move(arm)(Waiter<T>([pending](T value) { pending->resume({}, std::move(value)); }));
        },
        asio::use_awaitable, std::move(arm));
}

}  // namespace morvel::upstream
