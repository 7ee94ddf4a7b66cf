// The one shared outgoing HTTP client (the plain client for plain http, libcurl for the rest, both
// driven by the service's io_contexts) and the chunk stream of an upstream answer. Connections are
// pooled for the life of the process.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace morvel::upstream {

namespace asio = boost::asio;

// A chunk of an upstream body in arrival order: its bytes, or the end of the body.
struct Chunk {
    std::string bytes;
    bool end = false;  // the body has ended; no bytes come with the end
};

// A chunk, or the one-line failure description.
using ChunkResult = std::expected<Chunk, std::string>;

// The body of an upstream answer, consumed once. The transfer pauses while the consumer is
// behind, and destroying the body ends the transfer at once.
class Body {
public:
    virtual ~Body() = default;
    virtual asio::awaitable<ChunkResult> next() = 0;
    // The next chunk, the end or the failure when it has arrived already, taken without a wait;
    // nothing when it has to be waited for with `next`.
    virtual std::optional<ChunkResult> take_ready() = 0;
    // The whole remaining body.
    asio::awaitable<std::expected<std::string, std::string>> read_all();

protected:
    // The whole remaining body when it has arrived already, taken without a wait; nothing when it
    // has to be read chunk by chunk.
    virtual std::optional<std::string> take_whole() { return std::nullopt; }
};

struct Response {
    unsigned status = 0;
    http::Headers headers;
    std::unique_ptr<Body> body;
};

struct Request {
    std::string url;
    std::string body;
    bool json_body = true;               // sends Content-Type: application/json
    std::optional<std::string> api_key = {};  // Authorization: Bearer {} when present and not empty
};

class Client {
public:
    virtual ~Client() = default;
    // Sends the request and waits for the response head. Failures are one-line descriptions that
    // begin with the kind of failure and end with " for url (URL)" when the URL is known.
    virtual asio::awaitable<std::expected<Response, std::string>> send(Request request) = 0;
};

// Idle upstream connections the pools keep at most, all together; beyond them, a connection whose
// transfer ends is closed (after a burst of concurrent requests the pools shrink back to this).
inline constexpr long pooled_connections_bound = 64;

// Creates the shared client with one connection pool per io_context of `executors`, the workers:
// each must be run by exactly one thread, and a request is sent from a coroutine on one of them,
// over that worker's pools (upstream/workers.hpp). The client must be destroyed before the
// io_contexts. Fails only when there is no executor.
std::expected<std::shared_ptr<Client>, std::string> make_client(std::span<const asio::any_io_executor> executors);

}  // namespace morvel::upstream
