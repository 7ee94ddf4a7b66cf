#include "http/exchange.hpp"

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "http/rejection.hpp"
#include "log/output.hpp"
#include "log/trace.hpp"

namespace morvel::http {

std::optional<Response> check_request_head(const access::LocalRequestRule& rule, const Request& head) {
    // The first two Host fields are all the check needs (a second one is refused).
    std::array<std::string_view, 2> host_fields;
    std::size_t hosts = 0;
    for (const auto& [name, value] : head.headers.fields()) {
        if (same_field_name(name, "host")) host_fields[hosts++] = value;
        if (hosts == host_fields.size()) break;
    }
    const auto authority = access::named_authority(head.target, std::span(host_fields).first(hosts));
    const unsigned status = authority ? 403 : 400;
    auto reason = authority ? access::refusal(rule, *authority, head.headers.find("origin"), head.version == "HTTP/1.0")
                            : std::optional<std::string>(authority.error());
    if (!reason) return std::nullopt;
    // The line names the rule, never a header value; under the server's target, as the service's
    // own events are the four of its start-up and configuration.
    log::event(log::logger(log::kServer), spdlog::level::info, {}, "refused request: " + *reason);
    return Response::text(status, std::move(*reason));
}

asio::awaitable<Response> serve_request(const Router& router, Request request, BodySource& source) {
    auto trace = std::make_shared<const log::RequestTrace>(request);
    // A response before the handler's: a refused head, no route, or a body that cannot be taken.
    std::optional<Response> early = check_request_head(router.local_rule(), request);
    const Route* route = nullptr;
    if (!early) {
        auto selected = router.select(request);
        if (selected) route = *selected; else early = std::move(selected.error());
    }
    if (!early && route->body != BodyRule::None) {
        std::optional<std::string> body = source.take_whole();
        if (body && body->size() > router.body_limit()) {
            body.reset();
            early = body_too_large();
        } else if (!body) {
            auto read = co_await source.read();
            if (read) body = std::move(*read);
            else early = read.error().too_large ? body_too_large() : body_unreadable(read.error().cause);
        }
        if (body) request.body = std::move(*body);
    }
    Response response;
    if (early) {
        response = std::move(*early);
    } else {
        response = co_await route->handler(std::move(request));
    }
    trace->finished(response.status);
    if (response.stream) response.stream = log::traced(std::move(response.stream), std::move(trace));
    co_return response;
}

}  // namespace morvel::http
