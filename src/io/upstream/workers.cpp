/*
 * Maps a coroutine's executor to its worker's index, comparing io_contexts by address. The first
 * thread to ask for a worker claims it, and a later call from another thread ends the process
 * through broken_rule.
 */
#include "upstream/workers.hpp"

#include <cstdlib>

#include "upstream/upstream_log.hpp"

namespace morvel::upstream {

namespace {

[[noreturn]] void broken_rule(const char* what) {
    upstream_log().critical("upstream request {}: each worker's io_context must be run by one thread", what);
    // abort runs no destructors, so a buffered line would be lost without the flush.
    upstream_log().flush();
    std::abort();
}

}  // namespace

Workers::Workers(std::span<const asio::any_io_executor> executors)
    : count_(executors.size()), workers_(std::make_unique<Worker[]>(executors.size())) {
    for (std::size_t i = 0; i < count_; ++i) workers_[i].context = &asio::query(executors[i], asio::execution::context);
}

std::size_t Workers::of(const asio::any_io_executor& executor) {
    const asio::execution_context* context = &asio::query(executor, asio::execution::context);
    for (std::size_t i = 0; i < count_; ++i) {
        Worker& worker = workers_[i];
        if (worker.context != context) continue;
        const std::thread::id self = std::this_thread::get_id();
        std::thread::id seen = worker.thread.load(std::memory_order_relaxed);
        if (seen == self) return i;
        // Of two threads racing for the first claim, one wins the exchange and the other falls
        // through to the abort.
        if (seen == std::thread::id() && worker.thread.compare_exchange_strong(seen, self)) return i;
        broken_rule("from a second thread of one worker");
    }
    broken_rule("from outside the workers");
}

}  // namespace morvel::upstream
