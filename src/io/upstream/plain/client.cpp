#include "upstream/plain/client.hpp"

#include <array>
#include <charconv>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/optional.hpp>
#include <boost/system/system_error.hpp>

#include "upstream/plain/answer_head.hpp"
#include "upstream/plain/answer_parser.hpp"
#include "upstream/failure.hpp"
#include "upstream/upstream_log.hpp"

namespace morvel::upstream {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// What a read takes from the socket at most, and the most bytes of an answer's head (curl's own bound).
constexpr std::size_t read_buffer_size = 16 * 1024;
constexpr std::size_t head_bound = 300 * 1024;


// The description of a failure, with its cause in the upstream log. A cancelled wait (the client
// went away) is no failure: it unwinds the waiting coroutine, as every cancelled wait of the
// service does.
std::string failure(std::string_view kind, std::string_view url, const beast::error_code& cause) {
    if (cause == asio::error::operation_aborted) throw boost::system::system_error(cause);
    std::string description = describe_failure(kind, url);
    upstream_log().debug("{}: {}", description, cause.message());
    return description;
}

// One exchange on one connection: the connection and how its answer is read, by Beast's parser or,
// for a plain head, by the body's length alone.
struct Exchange {
    Exchange(std::unique_ptr<PlainConnection> connection, std::shared_ptr<ConnectionPool> pool)
        : connection(std::move(connection)), pool(std::move(pool)) {}

    std::unique_ptr<PlainConnection> connection;
    std::optional<AnswerParser> parser;
    std::optional<PlainAnswerHead> plain;  // its length counts the body bytes still to come
    std::shared_ptr<ConnectionPool> pool;

    bool answer_complete() const { return parser ? parser->is_done() : plain && plain->length == 0; }
    bool may_keep() const { return parser ? parser->keep_alive() : plain && plain->keep_alive; }

    // The connection goes back to the pool when its answer is complete and it may be kept.
    void release() {
        if (answer_complete() && may_keep() && connection->buffer.size() == 0 && connection->socket.is_open()) {
            pool->give(std::move(connection));
        }
    }
};

std::string_view bytes_of(const beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// A fresh parser for `exchange` that has read the whole `head`.
beast::error_code parse_head(Exchange& exchange, std::string_view head) {
    exchange.parser.emplace();
    exchange.parser->header_limit(static_cast<std::uint32_t>(head.size()));  // bounded by head_bound
    exchange.parser->body_limit(boost::none);  // no bound, as the general client has none
    beast::error_code error;
    exchange.parser->put(asio::buffer(head.data(), head.size()), error);
    return error;
}

// Takes the head of the final answer from what the buffer holds, past interim (1xx) ones: nothing
// while more bytes are needed, else success or the error. A head that Beast's parser refuses is
// read again as leniently as curl reads it, in strict form.
std::optional<beast::error_code> take_final_head(Exchange& exchange) {
    PlainConnection& connection = *exchange.connection;
    for (;;) {
        const std::optional<std::size_t> length = answer_head_length(bytes_of(connection.buffer));
        if (!length) {
            if (connection.buffer.size() >= head_bound) return bhttp::error::header_limit;
            return std::nullopt;
        }
        const std::string_view received = bytes_of(connection.buffer).substr(0, *length);
        if (auto plain = read_plain_answer_head(received)) {
            exchange.parser.reset();  // it may hold an interim answer
            exchange.plain = std::move(plain);
            connection.buffer.consume(*length);
            return beast::error_code{};
        }
        beast::error_code error = parse_head(exchange, received);
        if (error) {  // a head that only lenient readers take: its fields as received
            std::optional<LenientAnswerHead> head = read_lenient_answer_head(received);
            if (!head) return error;
            error = parse_head(exchange, head->strict);
            if (error) return error;
            exchange.parser->headers() = std::move(head->headers);
        }
        connection.buffer.consume(*length);
        if (exchange.parser->status() >= 200) return error;
    }
}

asio::awaitable<std::expected<tcp::socket, beast::error_code>> connect(const PlainTarget& target,
                                                                       const asio::any_io_executor& executor) {
    tcp::socket socket(executor);
    beast::error_code error;
    const asio::ip::address address = asio::ip::make_address(target.host, error);
    if (!error) {
        unsigned short port = 0;
        std::from_chars(target.port.data(), target.port.data() + target.port.size(), port);
        std::tie(error) = co_await socket.async_connect(tcp::endpoint(address, port), use_tuple);
    } else {
        tcp::resolver resolver(executor);
        auto [resolve_error, endpoints] = co_await resolver.async_resolve(target.host, target.port, use_tuple);
        error = resolve_error;
        if (!error) std::tie(error, std::ignore) = co_await asio::async_connect(socket, endpoints, use_tuple);
    }
    if (error) co_return std::unexpected(error);
    socket.set_option(tcp::no_delay(true), error);
    co_return std::move(socket);
}

// The next piece of a body of known length, from a buffer that holds some of it.
std::string take_known_length(PlainConnection& connection, std::uint64_t& left) {
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(left, connection.buffer.size()));
    std::string piece(bytes_of(connection.buffer).substr(0, taken));
    connection.buffer.consume(taken);
    left -= taken;
    return piece;
}

class PlainBody final : public Body {
public:
    PlainBody(std::unique_ptr<Exchange> exchange, std::string_view url) : exchange_(std::move(exchange)), url_(url) {}

    ~PlainBody() override {
        if (exchange_) exchange_->release();  // an answer without body bytes, never read
    }

    // A piece holds at most what one read brought. A connection that ends before the body does
    // ends the answer short, as Beast's parser has it.
    asio::awaitable<ChunkResult> next() override {
        for (;;) {
            if (std::optional<ChunkResult> ready = take_ready()) co_return std::move(*ready);
            beast::flat_buffer& buffer = exchange_->connection->buffer;
            auto [error, read] = co_await exchange_->connection->socket.async_read_some(
                buffer.prepare(beast::read_size(buffer, read_buffer_size)), use_tuple);
            if (!error) {
                buffer.commit(read);
                continue;
            }
            if (error == asio::error::eof) {
                error = bhttp::error::partial_message;
                if (exchange_->parser) {  // a body that ends with its connection is complete then
                    error = {};
                    exchange_->parser->put_eof(error);
                    if (!error) continue;
                }
            }
            exchange_.reset();
            co_return std::unexpected(failure(body_error, url_, error));
        }
    }

    // What the buffer holds: the parser's next body piece, or for a body of known length its next
    // bytes; nothing when a read is needed.
    std::optional<ChunkResult> take_ready() override {
        while (exchange_) {
            if (exchange_->parser && !exchange_->parser->body_piece().empty()) {
                return ChunkResult(std::exchange(exchange_->parser->body_piece(), {}));
            }
            if (exchange_->answer_complete()) {
                exchange_->release();
                exchange_.reset();
                break;
            }
            PlainConnection& connection = *exchange_->connection;
            if (connection.buffer.size() == 0) return std::nullopt;
            if (exchange_->plain) return ChunkResult(take_known_length(connection, exchange_->plain->length));
            beast::error_code error;
            const std::size_t used = exchange_->parser->put(connection.buffer.data(), error);
            connection.buffer.consume(used);
            if (error == bhttp::error::need_more || (!error && used == 0)) return std::nullopt;
            if (error) {
                exchange_.reset();
                return ChunkResult(std::unexpected(failure(body_error, url_, error)));
            }
        }
        return ChunkResult(std::nullopt);
    }

private:
    // A body of known length that is in the buffer whole, as small answers arrive with their head.
    std::optional<std::string> take_whole() override {
        if (!exchange_ || !exchange_->plain || exchange_->connection->buffer.size() < exchange_->plain->length) {
            return std::nullopt;
        }
        std::string whole = take_known_length(*exchange_->connection, exchange_->plain->length);
        exchange_->release();
        exchange_.reset();
        return whole;
    }

    std::unique_ptr<Exchange> exchange_;  // none once the body has ended or failed
    std::string url_;
};

}  // namespace

PlainConnection::PlainConnection(std::string origin, tcp::socket socket)
    : origin(std::move(origin)), socket(std::move(socket)) {
    buffer.reserve(read_buffer_size);
}

std::unique_ptr<PlainConnection> ConnectionPool::take(std::string_view origin) {
    const std::lock_guard lock(mutex_);
    for (auto idle = idle_.rbegin(); idle != idle_.rend(); ++idle) {
        if ((*idle)->origin != origin) continue;
        std::unique_ptr<PlainConnection> connection = std::move(*idle);
        idle_.erase(std::next(idle).base());
        return connection;
    }
    return nullptr;
}

void ConnectionPool::give(std::unique_ptr<PlainConnection> connection) {
    const std::lock_guard lock(mutex_);
    if (idle_.size() >= bound_) idle_.pop_front();
    idle_.push_back(std::move(connection));
}

std::string plain_request_head(const PlainTarget& target, const Request& request, const PlainSend& how) {
    using namespace std::string_view_literals;
    std::string head;
    head.reserve(160 + target.target.size() + target.host_field.size() + (request.api_key ? request.api_key->size() : 0));
    head += how.get ? "GET "sv : "POST "sv;
    head += target.target;
    head += " HTTP/1.1\r\nHost: "sv;
    head += target.host_field;
    head += "\r\nAccept: */*\r\n"sv;
    if (request.json_body) head += "Content-Type: application/json\r\n"sv;
    if (how.send_key && request.api_key && !request.api_key->empty()) {
        head += "Authorization: Bearer "sv;
        head += *request.api_key;
        head += "\r\n"sv;
    }
    if (!how.get) {
        head += "Content-Length: "sv;
        head += std::to_string(request.body.size());
        head += "\r\n"sv;
    }
    head += "\r\n"sv;
    return head;
}

PlainClient::PlainClient(std::span<const asio::any_io_executor> executors, std::size_t pooled) {
    for (const auto& executor : executors) pools_.push_back(std::make_shared<ConnectionPool>(executor, pooled));
}

std::shared_ptr<ConnectionPool> PlainClient::pool_for(const asio::any_io_executor& executor) const {
    const asio::execution_context& context = asio::query(executor, asio::execution::context);
    for (const auto& pool : pools_) {
        if (&asio::query(pool->executor(), asio::execution::context) == &context) return pool;
    }
    return pools_.front();
}

asio::awaitable<std::expected<Response, std::string>> PlainClient::send(const PlainTarget& target,
                                                                        const Request& request, PlainSend how) {
    const std::shared_ptr<ConnectionPool> pool = pool_for(co_await asio::this_coro::executor);
    const std::string head = plain_request_head(target, request, how);
    const std::array<asio::const_buffer, 2> out{asio::buffer(head),
                                                 how.get ? asio::const_buffer() : asio::buffer(request.body)};
    // A pooled connection may have been closed by the upstream while it was idle; that shows as a
    // failed write or an answer that ends before its first byte, and a new connection is tried.
    for (bool fresh = false;; fresh = true) {
        std::unique_ptr<PlainConnection> connection = fresh ? nullptr : pool->take(target.host_field);
        const bool reused = connection != nullptr;
        if (!reused) {
            auto socket = co_await connect(target, pool->executor());
            if (!socket) co_return std::unexpected(failure(sending_error, how.url, socket.error()));
            connection = std::make_unique<PlainConnection>(target.host_field, std::move(*socket));
        }
        auto exchange = std::make_unique<Exchange>(std::move(connection), pool);

        auto [write_error, written] = co_await asio::async_write(exchange->connection->socket, out, use_tuple);
        // Read up to the final answer's head; `answered` tells whether any byte of an answer came.
        bool answered = false;
        beast::error_code error = write_error;
        while (!error) {
            if (const auto taken = take_final_head(*exchange)) {
                error = *taken;
                break;
            }
            beast::flat_buffer& buffer = exchange->connection->buffer;
            auto [read_error, read] =
                co_await exchange->connection->socket.async_read_some(buffer.prepare(read_buffer_size), use_tuple);
            error = read_error;
            if (!error) {
                buffer.commit(read);
                answered = true;
            }
        }
        if (error) {
            if (reused && !answered && error != asio::error::operation_aborted) continue;
            co_return std::unexpected(failure(sending_error, how.url, error));
        }

        Response response;
        if (exchange->plain) {
            response.status = exchange->plain->status;
            response.headers = std::move(exchange->plain->headers);
        } else {
            response.status = exchange->parser->status();
            response.headers = std::move(exchange->parser->headers());
        }
        response.body = std::make_unique<PlainBody>(std::move(exchange), how.url);
        co_return response;
    }
}

}  // namespace morvel::upstream
