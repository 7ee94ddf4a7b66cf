// One request, protocol-neutral: the head check, the route table, the body reader with its limit
// and the handler, all inside the request-trace layer. The HTTP/1.1 and HTTP/2 sessions supply
// the head and a way to read the body, and write whatever response comes back.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"
#include "http/router.hpp"

namespace morvel::http {

struct BodyError {
    bool too_large = false;  // more than the router's body limit
    std::string cause = {};  // why the body could not be read otherwise
};

// The request body of one request, read whole under the router's body limit.
class BodySource {
public:
    virtual ~BodySource() = default;
    virtual asio::awaitable<std::expected<std::string, BodyError>> read() = 0;
    // The body when it is here already, taken without a wait; nothing when read() is needed.
    virtual std::optional<std::string> take_whole() { return std::nullopt; }
};

// Called for every request head before routing and before its body is read: a request that does
// not name a loopback host, or that comes from a web page of a foreign origin, is answered 403; one
// that names more than one host is answered 400 (contract: Host and Origin).
std::optional<Response> check_request_head(const access::LocalRequestRule& rule, const Request& head);

// Answers one request. A streamed body in the response reports its failures to the trace layer.
asio::awaitable<Response> serve_request(const Router& router, Request request, BodySource& source);

}  // namespace morvel::http
