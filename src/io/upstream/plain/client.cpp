#include "upstream/plain/client.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/system/system_error.hpp>

#include "upstream/failure.hpp"
#include "upstream/plain/answer_reader.hpp"
#include "upstream/upstream_log.hpp"

namespace morvel::upstream {

namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The description of a failure, with its cause in the upstream log. A cancelled wait (the client
// went away) is no failure: it unwinds the waiting coroutine, as every cancelled wait of the
// service does.
std::string failure(std::string_view kind, std::string_view url, const beast::error_code& cause) {
    if (cause == asio::error::operation_aborted) throw boost::system::system_error(cause);
    std::string description = describe_failure(kind, url);
    upstream_log().debug("{}: {}", description, cause.message());
    return description;
}

// One exchange on one connection: the connection and the reader of its answer.
struct Exchange {
    Exchange(std::unique_ptr<PlainConnection> connection, std::shared_ptr<ConnectionPool> pool)
        : connection(std::move(connection)), pool(std::move(pool)) {}

    std::unique_ptr<PlainConnection> connection;
    AnswerReader reader;
    std::shared_ptr<ConnectionPool> pool;

    // The connection goes back to the pool when its answer is complete and it may be kept.
    void release() {
        if (reader.complete() && reader.keep_alive() && connection->buffer.size() == 0 && connection->socket.is_open()) {
            pool->give(std::move(connection));
        }
    }
};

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

class PlainBody final : public Body {
public:
    PlainBody(std::unique_ptr<Exchange> exchange, std::string_view url) : exchange_(std::move(exchange)), url_(url) {}

    ~PlainBody() override {
        if (exchange_) exchange_->release();  // an answer without body bytes, never read
    }

    // A chunk holds at most what one read brought. A connection that ends before the body does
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
                error = exchange_->reader.take_end();
                if (!error) continue;
            }
            exchange_.reset();
            co_return std::unexpected(failure(body_error, url_, error));
        }
    }

    // What the buffer holds; nothing when a read is needed.
    std::optional<ChunkResult> take_ready() override {
        if (!exchange_) return ChunkResult(Chunk{.end = true});
        BodyStep step = exchange_->reader.take_body(exchange_->connection->buffer);
        switch (step.kind) {
            case BodyStep::Kind::bytes:
                return ChunkResult(Chunk{std::move(step.bytes)});
            case BodyStep::Kind::more:
                return std::nullopt;
            case BodyStep::Kind::end:
                exchange_->release();
                exchange_.reset();
                return ChunkResult(Chunk{.end = true});
            case BodyStep::Kind::failed:
                exchange_.reset();
                return ChunkResult(std::unexpected(failure(body_error, url_, step.error)));
        }
        std::unreachable();
    }

private:
    // A body of known length that is in the buffer whole, as small answers arrive with their head.
    std::optional<std::string> take_whole() override {
        if (!exchange_) return std::nullopt;
        std::optional<std::string> whole = exchange_->reader.take_whole(exchange_->connection->buffer);
        if (!whole) return std::nullopt;
        exchange_->release();
        exchange_.reset();
        return whole;
    }

    std::unique_ptr<Exchange> exchange_;  // none once the body has ended or failed
    std::string url_;
};

}  // namespace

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

asio::awaitable<std::expected<Response, std::string>> PlainClient::send(std::size_t worker, const PlainTarget& target,
                                                                        const Request& request, PlainSend how) {
    const std::shared_ptr<ConnectionPool>& pool = pools_[worker];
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
        beast::flat_buffer& buffer = exchange->connection->buffer;
        while (!error) {
            if (auto head = exchange->reader.take_head(buffer)) {
                if (!*head) {
                    error = head->error();
                    break;
                }
                co_return Response{(*head)->status, std::move((*head)->headers),
                                   std::make_unique<PlainBody>(std::move(exchange), how.url)};
            }
            auto [read_error, read] =
                co_await exchange->connection->socket.async_read_some(buffer.prepare(read_buffer_size), use_tuple);
            error = read_error;
            if (!error) {
                buffer.commit(read);
                answered = true;
            }
        }
        if (reused && !answered && error != asio::error::operation_aborted) continue;
        co_return std::unexpected(failure(sending_error, how.url, error));
    }
}

}  // namespace morvel::upstream
