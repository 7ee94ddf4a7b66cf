/*
 * Matches a request head against the routes in the order they were added. The first route with the
 * same path that accepts the method decides; same-path routes passed over on the way supply the
 * Allow list if none does.
 */
#include "http/router.hpp"

#include "http/content_type.hpp"
#include "http/rejection.hpp"

namespace morvel::http {
namespace {

bool accepts(const Route& route, std::string_view method) {
    return route.method == method || (method == "HEAD" && route.method == "GET");
}

std::string allowed_methods(const std::vector<const Route*>& routes) {
    std::string allow;
    for (const Route* route : routes) {
        if (!allow.empty()) allow += ',';
        allow += route->method;
        // Routes for GET and POST on one path give "GET,HEAD,POST".
        if (route->method == "GET") allow += ",HEAD";
    }
    return allow;
}

}  // namespace

void Router::add(std::string method, std::string path, BodyRule body, Handler handler) {
    routes_.push_back(Route{std::move(method), std::move(path), body, std::move(handler)});
}

std::expected<const Route*, Response> Router::select(const Request& head) const {
    std::vector<const Route*> same_path;
    for (const Route& route : routes_) {
        if (route.path != head.path) continue;
        if (accepts(route, head.method)) {
            // A wrong content type ends the search at once; later routes are not tried.
            if (route.body == BodyRule::Json && !is_json_content_type(head.headers.find("content-type"))) {
                return std::unexpected(unsupported_media_type());
            }
            // Points into `routes_`, so a later `add` may leave it dangling.
            return &route;
        }
        same_path.push_back(&route);
    }
    Response refusal;
    if (same_path.empty()) {
        refusal.status = 404;
    } else {
        refusal.status = 405;
        refusal.headers.add("allow", allowed_methods(same_path));
    }
    return std::unexpected(std::move(refusal));
}

}  // namespace morvel::http
