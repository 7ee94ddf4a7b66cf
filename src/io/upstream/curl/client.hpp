// The general client: libcurl, one multi handle with its pool per io_context, for every address
// and every route the plain client does not take (TLS, outgoing proxies, URLs with credentials).
// libcurl (and with it OpenSSL) is loaded and set up on the first request that needs it: a service
// whose upstreams are all plain http never maps it.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "upstream/client.hpp"
#include "upstream/curl/hop.hpp"

namespace morvel::upstream {

class Driver;

class CurlClient {
public:
    // One driver per io_context of `executors`, made with the first request. Fails only when
    // there is no executor.
    static std::expected<std::unique_ptr<CurlClient>, std::string> create(std::span<const asio::any_io_executor> executors);
    ~CurlClient();

    // Sends `request` to `url` (checked and in normal form) as `hop` says and waits for the head.
    // When libcurl cannot be set up (logged once), every request fails as not sent.
    asio::awaitable<std::expected<Response, std::string>> send(std::string url, Request request, const Hop& hop);

private:
    explicit CurlClient(std::vector<asio::any_io_executor> executors);
    std::expected<void, std::string> set_up();
    // The driver of the caller's own io_context, so that the answer needs no other thread.
    const std::shared_ptr<Driver>& driver_for(const asio::any_io_executor& executor) const;

    std::vector<asio::any_io_executor> executors_;
    std::once_flag set_up_once_;
    std::expected<void, std::string> set_up_result_;
    // Set up once, read-only afterwards.
    std::vector<std::shared_ptr<Driver>> drivers_;
    std::optional<std::string> http_proxy_;
};

}  // namespace morvel::upstream
