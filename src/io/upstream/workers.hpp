// The rule the upstream client rests on: each worker's io_context is run by exactly one thread,
// and every request is sent from a coroutine on one of the workers. A worker's connection pools,
// its curl driver and every transfer it runs are then used by that one thread alone, so none of
// them takes a lock or a strand; only what all workers share (loading and setting up libcurl, the
// trust roots) is made once under a once flag. `Workers::of` checks the rule for every request.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <thread>

#include <boost/asio/any_io_executor.hpp>

namespace morvel::upstream {

namespace asio = boost::asio;

class Workers {
public:
    // The workers that run the io_contexts of `executors`, in that order.
    explicit Workers(std::span<const asio::any_io_executor> executors);

    std::size_t size() const { return count_; }
    // The index of the worker that runs `executor`, the calling coroutine's own. Ends the process
    // when that io_context is none of the workers' or another thread has sent from it before: the
    // pools and transfers of a worker would then be shared between threads.
    std::size_t of(const asio::any_io_executor& executor);

private:
    struct Worker {
        const asio::execution_context* context = nullptr;
        std::atomic<std::thread::id> thread{};  // the one that runs it, once it has sent a request
    };

    std::size_t count_;
    std::unique_ptr<Worker[]> workers_;
};

}  // namespace morvel::upstream
