// The general client: libcurl, one multi handle with its pool per io_context, for every address
// and every route the plain client does not take (TLS, outgoing proxies, URLs with credentials).
// libcurl (and with it OpenSSL) is loaded and set up on the first request that needs it: a service
// whose upstreams are all plain http never maps it.
#pragma once

#include <cstddef>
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
    // One driver per io_context of `executors` (the workers, in their order), each keeping at
    // most `pooled` idle connections; made with the first request.
    CurlClient(std::span<const asio::any_io_executor> executors, long pooled);
    ~CurlClient();

    // Sends `request` to `url` (checked and in normal form) from the worker numbered `worker`
    // as `hop` says and waits for the head. When libcurl cannot be set up (logged once), every
    // request fails as not sent.
    asio::awaitable<std::expected<Response, std::string>> send(std::size_t worker, std::string url, Request request,
                                                               const Hop& hop);

private:
    std::expected<void, std::string> set_up();

    std::vector<asio::any_io_executor> executors_;
    const long pooled_;
    // The workers share the set-up; it is made once, by whichever sends first, and read-only
    // afterwards.
    std::once_flag set_up_once_;
    std::expected<void, std::string> set_up_result_;
    std::vector<std::shared_ptr<Driver>> drivers_;
    std::optional<std::string> http_proxy_;
};

}  // namespace morvel::upstream
