/*
 * Relays a completions request to the first configured endpoint, or to the default address when
 * the catalogue has none. The request body is moved on undecoded, and the answer is read in full
 * before it is returned under the upstream's status. A failed send or a failed read becomes a 502
 * with the error's text.
 */
#include "service/completions.hpp"

namespace morvel::service {
namespace {

// Where completions go when no endpoint is configured: plain HTTP on the loopback's default port,
// never this service itself.
constexpr const char* kDefaultCompletionsUrl = "http://127.0.0.1/v1/completions";

// contract: completions relay.
std::string completions_url(std::string_view chat_url) {
    static constexpr std::string_view from = "/chat/completions", to = "/completions";
    std::string out;
    out.reserve(chat_url.size());
    std::size_t pos = 0;
    // Replaces each occurrence, so "/v1/chat/completions" becomes "/v1/completions"; an address
    // without the fragment comes out unchanged.
    for (std::size_t hit; (hit = chat_url.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
        out.append(chat_url.substr(pos, hit - pos));
        out.append(to);
    }
    out.append(chat_url.substr(pos));
    return out;
}

}  // namespace

asio::awaitable<http::Response> handle_completions(const ProxyState& state, http::Request request) {
    upstream::Request outgoing{.url = kDefaultCompletionsUrl, .body = std::move(request.body), .json_body = false};
    // This guard is a local of the coroutine and is held until the answer has been read, so a
    // reload waits for the whole relay.
    auto catalogue = state.catalogue->try_read();
    if (!catalogue) catalogue.emplace(co_await state.catalogue->read());
    if (!(*catalogue)->endpoints.empty()) {
        const config::EndpointConfig& first = (*catalogue)->endpoints.front();
        outgoing.url = completions_url(first.upstream_url);
        outgoing.api_key = first.api_key;
    }

    auto answer = co_await state.client->send(std::move(outgoing));
    if (!answer) co_return http::Response::text(502, std::move(answer.error()));
    auto bytes = co_await answer->body->read_all();
    if (!bytes) co_return http::Response::text(502, std::move(bytes.error()));
    co_return http::Response::text(answer->status, std::move(*bytes), "application/octet-stream");
}

}  // namespace morvel::service
