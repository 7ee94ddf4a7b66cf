// Hands a result that the curl thread produces back to the coroutine that waits for it, on that
// coroutine's own executor (its strand), without blocking any thread.
#pragma once

#include <functional>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace morvel::upstream {

namespace asio = boost::asio;

// Called exactly once, from any thread, with the result.
template <typename T>
using Waiter = std::move_only_function<void(T)>;

// Suspends the calling coroutine and gives `arm` the waiter that resumes it. The coroutine's
// executor counts as busy until the result has been handed over.
template <typename T, typename Arm>
asio::awaitable<T> wait_for(Arm arm) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
        [](auto handler, Arm arm) {
            auto executor = asio::prefer(asio::get_associated_executor(handler),
                                         asio::execution::outstanding_work.tracked);
            std::move(arm)(Waiter<T>([handler = std::move(handler), executor = std::move(executor)](T value) mutable {
                asio::post(executor, [handler = std::move(handler), value = std::move(value)]() mutable {
                    std::move(handler)(std::move(value));
                });
            }));
        },
        asio::use_awaitable, std::move(arm));
}

}  // namespace morvel::upstream
