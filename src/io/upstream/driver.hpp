// The curl thread: one multi handle for the whole process, with its connection pool, driven by
// curl_multi_poll. Coroutines reach it only through the command queue; everything curl does,
// callbacks included, happens on this thread.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "upstream/roots.hpp"
#include "upstream/transfer.hpp"

namespace morvel::upstream {

class Driver {
public:
    enum class Command {
        Add,     // start the transfer
        Resume,  // the consumer has room again for a paused transfer
        Cancel,  // the consumer is gone: drop the transfer and its connection
    };

    static std::expected<std::shared_ptr<Driver>, std::string> create(RootStore roots);
    // Stops the thread; transfers still running fail.
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // Safe from any thread.
    void submit(Command command, std::shared_ptr<Transfer> transfer);
    // The trust roots of the transfers this driver runs; they live as long as the driver.
    X509_STORE* roots() const { return roots_.get(); }

private:
    Driver(CURLM* multi, RootStore roots) : multi_(multi), roots_(std::move(roots)) {}
    void run();
    void apply(Command command, const std::shared_ptr<Transfer>& transfer);
    void collect_finished();
    void deliver_ready();
    // Ends a transfer that curl no longer runs and hands the outcome to its consumer.
    static void end(const std::shared_ptr<Transfer>& transfer, CURLcode code);

    CURLM* multi_;
    RootStore roots_;
    std::mutex mutex_;
    std::vector<std::pair<Command, std::shared_ptr<Transfer>>> queue_;
    bool stopping_ = false;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> running_;  // curl thread only
    std::thread thread_;
};

}  // namespace morvel::upstream
