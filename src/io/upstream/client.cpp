// The shared client: every request is checked here. Plain-http addresses, when no outgoing proxy
// is configured, go over the plain client, which is several times cheaper per request than curl,
// and their redirects are followed here as curl follows them. Everything else, and a redirect to
// an address the plain client does not serve, goes to curl.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "upstream/address/url.hpp"
#include "upstream/client.hpp"
#include "upstream/curl/client.hpp"
#include "upstream/curl/url.hpp"
#include "upstream/failure.hpp"
#include "upstream/plain/client.hpp"
#include "upstream/workers.hpp"

namespace morvel::upstream {

namespace {

// Whether an outgoing proxy may apply to plain-http addresses: curl, which reads NO_PROXY and
// speaks to proxies, then sends all of them.
bool http_proxy_configured() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// The Location of an answer that is to be followed: any 3xx with a Location that is not empty.
std::optional<std::string> followed_location(const Response& response) {
    if (response.status < 300 || response.status >= 400) return std::nullopt;
    const auto location = response.headers.find("location");
    if (!location || location->empty()) return std::nullopt;
    return std::string(*location);
}

// After these a POST continues as a GET without a body.
bool turns_into_get(unsigned status) { return status == 301 || status == 302 || status == 303; }

class SharedClient final : public Client {
public:
    SharedClient(Workers workers, std::unique_ptr<CurlClient> curl, PlainClient plain, bool proxied)
        : workers_(std::move(workers)), curl_(std::move(curl)), plain_(std::move(plain)), proxied_(proxied) {}

    // Checks the request, then hands it to the client that sends it: not a coroutine itself, so
    // that a plain request costs one frame less.
    asio::awaitable<std::expected<Response, std::string>> send(Request request) override {
        std::shared_ptr<const ParsedUrl> url = remembered_url(request.url);
        if (!url) return refused(std::string(builder_error));
        if (!url->usable || (request.api_key && !is_header_value(*request.api_key))) {
            return refused(describe_failure(builder_error, url->text));
        }
        if (!url->plain || proxied_) return send_curl(std::move(url), std::move(request));
        return send_plain(std::move(url), std::move(request));
    }

private:
    static asio::awaitable<std::expected<Response, std::string>> refused(std::string failure) {
        co_return std::unexpected(std::move(failure));
    }

    asio::awaitable<std::expected<Response, std::string>> send_curl(std::shared_ptr<const ParsedUrl> url,
                                                                    Request request) {
        const std::size_t worker = workers_.of(co_await asio::this_coro::executor);
        const Hop whole;  // a named local: g++ 12 destroys a temporary in a co_await twice
        co_return co_await curl_->send(worker, url->text, std::move(request), whole);
    }

    asio::awaitable<std::expected<Response, std::string>> send_plain(std::shared_ptr<const ParsedUrl> first,
                                                                     Request request) {
        const std::size_t worker = workers_.of(co_await asio::this_coro::executor);
        PlainSend how{false, true, first->text};
        std::shared_ptr<const ParsedUrl> current = first;
        for (long redirects = 0;; ++redirects) {
            auto response = co_await plain_.send(worker, *current->plain, request, how);
            if (!response) co_return response;
            const std::optional<std::string> location = followed_location(*response);
            if (!location) co_return response;
            const unsigned status = response->status;
            response->body.reset();
            if (redirects == redirects_bound) co_return std::unexpected(describe_failure(redirect_error, first->text));

            const std::optional<std::string> next_text = redirect_target(current->text, *location);
            std::optional<ParsedUrl> next = next_text ? parse_url(*next_text) : std::nullopt;
            if (!next || !next->usable) co_return std::unexpected(describe_failure(sending_error, first->text));
            how.get = how.get || turns_into_get(status);
            how.send_key = next->origin == first->origin;
            if (!next->plain) {
                if (!how.send_key) request.api_key.reset();
                const Hop rest{how.get, redirects_bound - redirects - 1, first->text};
                co_return co_await curl_->send(worker, next->text, std::move(request), rest);
            }
            current = std::make_shared<const ParsedUrl>(std::move(*next));
        }
    }

    Workers workers_;
    std::unique_ptr<CurlClient> curl_;
    PlainClient plain_;
    const bool proxied_;
};

}  // namespace

std::expected<std::shared_ptr<Client>, std::string> make_client(std::span<const asio::any_io_executor> executors) {
    if (executors.empty()) return std::unexpected(std::string("no io_context for the HTTP client"));
    // Split evenly: each worker's pools keep their share.
    const std::size_t pooled = std::max<std::size_t>(1, pooled_connections_bound / executors.size());
    auto curl = std::make_unique<CurlClient>(executors, static_cast<long>(pooled));
    return std::make_shared<SharedClient>(Workers(executors), std::move(curl), PlainClient(executors, pooled),
                                          http_proxy_configured());
}

}  // namespace morvel::upstream
