// The route table: exact paths, one method per route. A path that is not listed is answered 404,
// a listed path with another method 405 with an Allow header, and HEAD on a GET route goes to the
// GET handler. Each route says how its body is read: not at all, raw bytes, or JSON behind a
// content-type check.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "access/local_request.hpp"
#include "http/body_limit.hpp"
#include "http/message.hpp"

namespace morvel::http {

// `None`: the handler takes no body, so none is waited for and no size limit applies; on HTTP/1.1
// a body left unread closes the connection after the response.
enum class BodyRule { None, Bytes, Json };

struct Route {
    std::string method;
    std::string path;
    BodyRule body;
    Handler handler;
};

class Router {
public:
    // Which Host and Origin values a request may carry, checked before routing; and the most bytes
    // a request body may have.
    explicit Router(access::LocalRequestRule local_rule = {}, std::size_t body_limit = kDefaultBodyLimit)
        : local_rule_(std::move(local_rule)), body_limit_(body_limit) {}

    const access::LocalRequestRule& local_rule() const { return local_rule_; }
    std::size_t body_limit() const { return body_limit_; }

    void add(std::string method, std::string path, BodyRule body, Handler handler);

    // The route that serves `head`, or the response that ends the request before its body is read
    // (404, 405, and 415 for a JSON route).
    std::expected<const Route*, Response> select(const Request& head) const;

private:
    access::LocalRequestRule local_rule_;
    std::size_t body_limit_;
    std::vector<Route> routes_;
};

}  // namespace morvel::http
