/*
 * Runs curl transfers on one thread in rounds: take the queued commands, let curl work, end what
 * finished, deliver what arrived, then sleep in poll. Other threads share only the queue and the
 * stop flag with it, both under mutex_. running_ belongs to the loop and keeps each transfer alive
 * while curl works on it; the easy handle comes off the multi handle while the transfer is still
 * held.
 */
#include "upstream/driver.hpp"

#include <curl/curl.h>

namespace morvel::upstream {

std::expected<std::shared_ptr<Driver>, std::string> Driver::create(RootStore roots) {
    CURLM* multi = curl_multi_init();
    if (!multi) return std::unexpected(std::string("cannot create the curl multi handle"));
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, pooled_connections_bound);
    std::shared_ptr<Driver> driver(new Driver(multi, std::move(roots)));
    // Started once the object is complete, since run uses its members at once. The thread gets a
    // raw pointer: a shared one would keep the driver alive, and the destructor that stops the
    // thread would not run.
    driver->thread_ = std::thread([raw = driver.get()] { raw->run(); });
    return driver;
}

Driver::~Driver() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The thread may be asleep in poll for up to 60 seconds; the join must come before the cleanup
    // because run uses multi_ to its end.
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
}

void Driver::submit(Command command, std::shared_ptr<Transfer> transfer) {
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        // A queue that holds commands already has a wake-up on its way.
        wake = queue_.empty();
        queue_.emplace_back(command, std::move(transfer));
    }
    // A wake-up sent while the thread is not polling makes its next poll return at once, so a
    // command queued after the swap is not left waiting.
    if (wake) curl_multi_wakeup(multi_);
}

void Driver::run() {
    std::vector<std::pair<Command, std::shared_ptr<Transfer>>> batch;
    for (;;) {
        bool stopping = false;
        {
            const std::lock_guard lock(mutex_);
            // Commands are applied outside the lock, so submit does not wait for curl.
            batch.swap(queue_);
            stopping = stopping_;
        }
        // The last batch is applied even when stopping: a transfer added there is then failed
        // below and its consumer gets an answer.
        for (const auto& [command, transfer] : batch) apply(command, transfer);
        batch.clear();
        if (stopping) break;

        int active = 0;
        curl_multi_perform(multi_, &active);
        collect_finished();
        deliver_ready();
        // Wakes for socket activity, curl's own timers, or a new command.
        curl_multi_poll(multi_, nullptr, 0, 60'000, nullptr);
    }
    for (auto& [easy, transfer] : running_) {
        curl_multi_remove_handle(multi_, easy);
        end(transfer, CURLE_ABORTED_BY_CALLBACK);
    }
    running_.clear();
}

void Driver::apply(Command command, const std::shared_ptr<Transfer>& transfer) {
    CURL* easy = transfer->easy();
    switch (command) {
        case Command::Add:
            if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
                end(transfer, CURLE_FAILED_INIT);
                return;
            }
            running_.emplace(easy, transfer);
            return;
        case Command::Resume:
            // The transfer may have left running_ while the command was queued.
            if (running_.contains(easy)) curl_easy_pause(easy, CURLPAUSE_CONT);
            return;
        case Command::Cancel:
            // Removing an unfinished HTTP/1.1 transfer closes its connection instead of
            // returning it to the pool.
            if (running_.contains(easy)) {
                curl_multi_remove_handle(multi_, easy);
                running_.erase(easy);
            }
            return;
    }
}

void Driver::collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        // Copied now because removing the handle invalidates the message.
        const CURLcode result = message->data.result;
        const auto found = running_.find(easy);
        if (found == running_.end()) continue;
        const std::shared_ptr<Transfer> transfer = std::move(found->second);
        running_.erase(found);
        curl_multi_remove_handle(multi_, easy);
        end(transfer, result);
    }
}

void Driver::deliver_ready() {
    // Finished transfers are already gone from the map; end delivered their outcome.
    for (const auto& [easy, transfer] : running_) {
        bool resume = false;
        transfer->deliver(resume);
        while (resume) {  // resuming may hand over the bytes curl held back at once
            curl_easy_pause(easy, CURLPAUSE_CONT);
            resume = false;
            transfer->deliver(resume);
        }
    }
}

void Driver::end(const std::shared_ptr<Transfer>& transfer, CURLcode code) {
    transfer->finish(code);
    bool resume = false;  // nothing to resume once curl is done
    transfer->deliver(resume);
}

}  // namespace morvel::upstream
