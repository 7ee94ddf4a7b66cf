// The protocol-neutral request and response that every handler sees, for HTTP/1.1 and HTTP/2
// alike. A response body is either whole or streamed: a stream is pulled piece by piece, only as
// fast as the client connection takes the pieces, and destroyed (with whatever produces it) when
// the client goes away.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace morvel::http {

namespace asio = boost::asio;

// Header fields in arrival order; names compared without regard to letter case.
// Whether two field names are the same, letter case aside.
bool same_field_name(std::string_view a, std::string_view b);

class Headers {
public:
    void add(std::string name, std::string value) {
        if (fields_.empty()) fields_.reserve(8);  // heads mostly have fewer fields: one allocation
        fields_.emplace_back(std::move(name), std::move(value));
    }
    // The first value of `name`, if any.
    std::optional<std::string_view> find(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
    std::string method;   // "GET", "POST", ...
    std::string target;   // as sent, query included
    std::string path;     // target without its query
    std::string version;  // "HTTP/1.1", "HTTP/2.0"
    Headers headers;
    std::string body;
};

// A piece of a streamed body: its bytes, or the end of the body.
struct Piece {
    std::string bytes;
    bool end = false;  // the body has ended; no bytes come with the end
};

class BodyStream {
public:
    virtual ~BodyStream() = default;
    // The next piece. Called again only after the previous piece has been handed to the connection.
    virtual asio::awaitable<Piece> next() = 0;
    // The next piece when it is at hand without a wait, which lets the connection send pieces that
    // are ready together; nothing when it has to be waited for with `next`.
    virtual std::optional<Piece> take_ready() { return std::nullopt; }
};

struct Response {
    unsigned status = 200;
    Headers headers;
    std::string body;
    std::unique_ptr<BodyStream> stream;  // when set, the body is streamed and `body` is unused

    static Response text(unsigned status, std::string body, std::string content_type = "text/plain; charset=utf-8") {
        Response r;
        r.status = status;
        r.headers.add("content-type", std::move(content_type));
        r.body = std::move(body);
        return r;
    }
};

using Handler = std::function<asio::awaitable<Response>(Request)>;

}  // namespace morvel::http
