// The general client: libcurl, one multi handle with its pool per io_context, for every address
// and every route the plain client does not take (TLS, outgoing proxies, URLs with credentials).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "upstream/client.hpp"
#include "upstream/transfer.hpp"

namespace morvel::upstream {

class Driver;

class CurlClient {
public:
    // One driver per io_context of `executors`. Fails only when libcurl cannot be set up.
    static std::expected<std::unique_ptr<CurlClient>, std::string> create(std::span<const asio::any_io_executor> executors);

    // Sends `request` to `url` (checked and in normal form) as `hop` says and waits for the head.
    asio::awaitable<std::expected<Response, std::string>> send(std::string url, Request request, const Hop& hop);

private:
    CurlClient(std::vector<std::shared_ptr<Driver>> drivers, std::optional<std::string> http_proxy);
    // The driver of the caller's own io_context, so that the answer needs no other thread.
    const std::shared_ptr<Driver>& driver_for(const asio::any_io_executor& executor) const;

    std::vector<std::shared_ptr<Driver>> drivers_;
    std::optional<std::string> http_proxy_;
};

}  // namespace morvel::upstream
