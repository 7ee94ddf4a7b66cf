#include "http/exchange.hpp"

#include <memory>

#include "http/rejection.hpp"
#include "log/output.hpp"
#include "log/trace.hpp"

namespace morvel::http {
namespace {

asio::awaitable<Response> route_request(const Router& router, Request request, BodySource& source) {
    if (auto refusal = check_request_head(router.local_rule(), request)) co_return std::move(*refusal);
    auto route = router.select(request);
    if (!route) co_return std::move(route.error());
    if ((*route)->body != BodyRule::None) {
        auto body = co_await source.read();
        if (!body) co_return body.error().too_large ? body_too_large() : body_unreadable(body.error().cause);
        request.body = std::move(*body);
    }
    co_return co_await (*route)->handler(std::move(request));
}

}  // namespace

std::optional<Response> check_request_head(const access::LocalRequestRule& rule, const Request& head) {
    auto reason = access::refusal(rule, head.headers.find("host"), head.headers.find("origin"), head.version == "HTTP/1.0");
    if (!reason) return std::nullopt;
    // The line names the rule, never a header value.
    log::event(log::logger(log::kService), spdlog::level::info, {}, "refused request: " + *reason);
    return Response::text(403, std::move(*reason));
}

asio::awaitable<Response> serve_request(const Router& router, Request head, BodySource& body) {
    auto trace = std::make_shared<const log::RequestTrace>(head);
    Response response = co_await route_request(router, std::move(head), body);
    trace->finished(response.status);
    if (response.stream) response.stream = log::traced(std::move(response.stream), std::move(trace));
    co_return response;
}

}  // namespace morvel::http
