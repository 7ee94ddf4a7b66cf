// libcurl is loaded and set up on the first request that needs it. Requests are built and handed
// to the driver of the caller's own worker; the caller's coroutine waits for the head and then
// pulls the body chunk by chunk.
#include <cstdlib>
#include <mutex>
#include <vector>

#include "upstream/curl/client.hpp"
#include "upstream/curl/driver.hpp"
#include "upstream/curl/library.hpp"
#include "upstream/curl/roots.hpp"
#include "upstream/curl/transfer.hpp"
#include "upstream/curl/waiter.hpp"
#include "upstream/failure.hpp"
#include "upstream/upstream_log.hpp"

namespace morvel::upstream {

namespace {

class CurlBody final : public Body {
public:
    CurlBody(std::shared_ptr<Driver> driver, std::shared_ptr<Transfer> transfer)
        : driver_(std::move(driver)), transfer_(std::move(transfer)) {}

    ~CurlBody() override {
        if (!transfer_->complete()) driver_->submit(Driver::Command::Cancel, transfer_);
    }

    asio::awaitable<ChunkResult> next() override {
        if (std::optional<ChunkResult> ready = take_ready()) co_return std::move(*ready);
        bool resume = false;
        ChunkResult arrived = co_await wait_for<ChunkResult>([&](Waiter<ChunkResult> waiter) {
            transfer_->park(std::move(waiter), resume);
        });
        if (resume) driver_->submit(Driver::Command::Resume, transfer_);
        co_return arrived;
    }

    std::optional<ChunkResult> take_ready() override {
        bool resume = false;
        std::optional<ChunkResult> ready = transfer_->take(resume);
        if (resume) driver_->submit(Driver::Command::Resume, transfer_);
        return ready;
    }

private:
    std::shared_ptr<Driver> driver_;
    std::shared_ptr<Transfer> transfer_;
};

// Curl reads http_proxy only in lower case (the upper-case name can be set by a CGI request);
// the upper-case name is honoured here like the other proxy variables.
std::optional<std::string> upper_case_http_proxy() {
    if (std::getenv("http_proxy") != nullptr) return std::nullopt;
    const char* value = std::getenv("HTTP_PROXY");
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

CurlClient::CurlClient(std::span<const asio::any_io_executor> executors, long pooled)
    : executors_(executors.begin(), executors.end()), pooled_(pooled) {}

CurlClient::~CurlClient() = default;

std::expected<void, std::string> CurlClient::set_up() {
    if (const auto& loaded = load_curl(); !loaded) return std::unexpected(loaded.error());
    const auto roots = std::make_shared<Roots>(embedded_roots());
    for (const auto& executor : executors_) {
        auto driver = Driver::create(executor, roots, pooled_);
        if (!driver) return std::unexpected(std::move(driver.error()));
        drivers_.push_back(std::move(*driver));
    }
    http_proxy_ = upper_case_http_proxy();
    return {};
}

asio::awaitable<std::expected<Response, std::string>> CurlClient::send(std::size_t worker, std::string url,
                                                                       Request request, const Hop& hop) {
    std::string described = hop.described_url.empty() ? url : hop.described_url;
    std::call_once(set_up_once_, [this] {
        set_up_result_ = set_up();
        // A library that does not load has been logged where it is loaded.
        if (!set_up_result_ && load_curl()) {
            upstream_log().error("the HTTP client for TLS and proxies is unusable: {}", set_up_result_.error());
        }
    });
    if (!set_up_result_) co_return std::unexpected(describe_failure(sending_error, described));
    const std::shared_ptr<Driver>& driver = drivers_[worker];
    const std::shared_ptr<Transfer> transfer =
        Transfer::create(driver->take_handle(), std::move(url), std::move(request), hop, http_proxy_, driver->roots());
    if (!transfer) co_return std::unexpected(describe_failure(builder_error, described));

    // The body owns the transfer from the start: should the wait for the head be cancelled
    // (the client went away), dropping it cancels the transfer.
    auto body = std::make_unique<CurlBody>(driver, transfer);
    HeadResult head = co_await wait_for<HeadResult>([&](Waiter<HeadResult> waiter) {
        transfer->on_head(std::move(waiter));
        driver->submit(Driver::Command::Add, transfer);
    });
    if (!head) co_return std::unexpected(std::move(head.error()));
    co_return Response{head->status, std::move(head->headers), std::move(body)};
}

}  // namespace morvel::upstream
