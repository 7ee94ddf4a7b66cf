#include "http/http1.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "http/closed_peers.hpp"
#include "http/exchange.hpp"
#include "http/rejection.hpp"
#include "http/request_reader.hpp"
#include "http/socket_write.hpp"

namespace morvel::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// How long a connection closed after its response keeps taking what its client still sends.
constexpr auto kLingerBound = std::chrono::seconds(5);

// Pieces of a streamed response gathered for one send at most (beyond it they are sent at once), and
// the room a stream keeps for gathering between sends: larger pieces are not copied.
constexpr std::size_t kGatherBound = 64 * 1024;
constexpr std::size_t kKeptGatherCapacity = 4 * 1024;

// Watches the connection for the client going away while its request is answered, and then
// cancels the session (and with it the handler and any upstream transfer it waits for); the
// session is cancelled the same way when the connection is idle too long.
struct PeerWatch {
    PeerWatch(tcp::socket& socket, const beast::flat_buffer& buffer, IdleWatch& idle)
        : socket(socket), buffer(buffer), idle(idle) {}

    tcp::socket& socket;
    const beast::flat_buffer& buffer;  // holds what the client sent after the request being answered
    IdleWatch& idle;
    std::optional<ClosedPeers::Entry> entry;  // none when the connection could not be watched
    asio::cancellation_signal gone;
    bool client_gone = false;
    bool responding = false;  // a request has been read and its response is not yet written
    bool close_seen = false;  // the client's close or a failure of the connection has been noticed
};

// Called when the client's close or a failure of the connection is noticed, at the io_context's
// pace: a response that needs no waiting has been written by then. While a request is answered, the
// client has gone once its connection failed, or once it closed its side with no next request
// waiting (read already, or still in the socket): the requests still waiting are answered, and the
// last one is cancelled with its upstream transfer (contract: a client that half-closes loses its
// last answer).
void client_closed(PeerWatch& watch) {
    watch.close_seen = true;
    if (!watch.responding || watch.buffer.size() > 0) return;
    char byte;
    const auto n = ::recv(watch.socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    watch.client_gone = true;
    watch.responding = false;
    watch.gone.emit(asio::cancellation_type::terminal);
}

// The request has been read whole: from now until its response is written, the client is watched.
void watch_peer(PeerWatch& watch) {
    watch.responding = true;
    if (watch.close_seen && watch.entry) watch.entry->notice_again();
}

// How a response tells the length of its body.
enum class Framing {
    Unsaid,         // the body ends with the connection, or there is none (HEAD of a stream)
    ContentLength,  // of `length` bytes
    Chunked,
};

// The Connection field a response carries: "close" when the connection ends after it, and
// "keep-alive" when an HTTP/1.0 client's connection stays open, which that client must be told.
std::string_view connection_field(bool keep_alive, bool http10) {
    if (!keep_alive) return "close";
    return http10 ? "keep-alive" : "";
}

// The head of a response as one piece of text, as Beast's serializer writes it: the status line with
// the standard reason phrase, the response's fields in order, the Connection field if any, then the
// framing. Written by hand because the serializer cost about a tenth of a small request's
// instructions.
std::string response_head(const Response& response, std::string_view connection, Framing framing,
                          std::size_t length = 0) {
    using namespace std::string_view_literals;
    const std::string_view reason = bhttp::obsolete_reason(bhttp::int_to_status(response.status));
    // Room for the status line, the fields and the framing ones, so that the head grows only once.
    std::size_t room = 96 + reason.size() + connection.size();
    for (const auto& [name, value] : response.headers.fields()) room += name.size() + value.size() + 4;
    std::string head;
    head.reserve(room);
    head += "HTTP/1.1 "sv;
    head += std::to_string(response.status);
    head += ' ';
    head += reason;
    head += "\r\n"sv;
    for (const auto& [name, value] : response.headers.fields()) {
        head += name;
        head += ": "sv;
        head += value;
        head += "\r\n"sv;
    }
    if (!connection.empty()) {
        head += "Connection: "sv;
        head += connection;
        head += "\r\n"sv;
    }
    if (framing == Framing::ContentLength) {
        head += "Content-Length: "sv;
        head += std::to_string(length);
        head += "\r\n"sv;
    }
    if (framing == Framing::Chunked) head += "Transfer-Encoding: chunked\r\n"sv;
    head += "\r\n"sv;
    return head;
}

// Appends the size line of a chunk of `size` bytes of a chunked body: the size in hex and a line end.
void append_chunk_size(std::string& out, std::size_t size) {
    std::array<char, 2 * sizeof(std::size_t)> digits;
    const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), size, 16);
    out.append(digits.data(), end);
    out += "\r\n";
}

// Sends what is gathered, then `piece` and `after` from where they are, and empties what is gathered.
asio::awaitable<error_code> send_gathered(tcp::socket& socket, std::string& gathered, std::string_view piece = {},
                                          std::string_view after = {}) {
    if (gathered.empty() && piece.empty()) co_return error_code{};
    const std::array<asio::const_buffer, 3> buffers{asio::buffer(gathered), asio::buffer(piece), asio::buffer(after)};
    const error_code ec = co_await write_all(socket, buffers);
    gathered.clear();
    // A long stream keeps a small buffer; a large one goes with the burst that needed it.
    if (gathered.capacity() > kKeptGatherCapacity) gathered.shrink_to_fit();
    co_return ec;
}

// The head, then each piece as its own chunk (as it is, for an HTTP/1.0 client, whose response ends
// with the connection). Pieces at hand go out together in one send, the head with them; before a
// piece that must be waited for, what is gathered is sent, so that no piece waits for a later one.
// Small pieces are copied together; a large one is sent from where it is.
asio::awaitable<error_code> write_stream(tcp::socket& socket, BodyStream& stream, std::string head, bool chunked) {
    const std::string_view chunk_end = chunked ? "\r\n" : "";
    std::string gathered = std::move(head);
    bool failed = false;
    try {
        for (;;) {
            std::optional<Piece> piece = stream.take_ready();
            if (!piece) {
                if (const error_code ec = co_await send_gathered(socket, gathered)) co_return ec;
                piece = co_await stream.next();
            }
            if (piece->end) break;
            const std::string& data = piece->bytes;
            if (data.empty()) continue;
            if (chunked) append_chunk_size(gathered, data.size());
            if (data.size() > kKeptGatherCapacity) {
                if (const error_code ec = co_await send_gathered(socket, gathered, data, chunk_end)) co_return ec;
                continue;
            }
            gathered += data;
            gathered += chunk_end;
            if (gathered.size() >= kGatherBound) {
                if (const error_code ec = co_await send_gathered(socket, gathered)) co_return ec;
            }
        }
    } catch (const std::exception&) {
        failed = true;
    }
    if (failed) {
        // A failed body (logged by the trace layer) leaves a half-sent response that cannot be
        // completed; the client still gets the pieces that came before the failure.
        co_await send_gathered(socket, gathered);
        co_return asio::error::connection_aborted;
    }
    if (chunked) gathered += "0\r\n\r\n";
    co_return co_await send_gathered(socket, gathered);
}

asio::awaitable<error_code> write_response(tcp::socket& socket, Response& response, bool keep_alive,
                                           bool head_only, bool http10) {
    const std::string_view connection = connection_field(keep_alive, http10);
    if (response.stream && !head_only) {
        const bool chunked = !http10;
        co_return co_await write_stream(socket, *response.stream,
                                        response_head(response, connection, chunked ? Framing::Chunked : Framing::Unsaid),
                                        chunked);
    }
    // 204 and 304 responses have no body and name no length (a 204 must not).
    const bool bodiless = response.status == 204 || response.status == 304;
    if (head_only || bodiless) {
        const std::string head = response_head(response, connection,
                                               response.stream || bodiless ? Framing::Unsaid : Framing::ContentLength,
                                               response.body.size());
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), use_tuple);
        co_return ec;
    }
    const std::string head = response_head(response, connection, Framing::ContentLength, response.body.size());
    const std::array<asio::const_buffer, 2> pieces{asio::buffer(head), asio::buffer(response.body)};
    auto [ec, n] = co_await asio::async_write(socket, pieces, use_tuple);
    co_return ec;
}

// Reads and drops what the client still sends, until it closes its side.
asio::awaitable<void> drop_reads(tcp::socket& socket, beast::flat_buffer& buffer) {
    for (;;) {
        buffer.clear();
        auto [ec, n] = co_await socket.async_read_some(buffer.prepare(kReadLimit), use_tuple);
        if (ec) co_return;
    }
}

// Ends a connection whose client may still be sending (a body not read, a head refused): the send
// side is shut, and what arrives is dropped until the client closes, for kLingerBound at most.
// Closing at once would reset the connection while the client sends, and with the reset the
// client could lose the response (an SDK would call it a connection error and send it all again).
asio::awaitable<void> close_after_response(tcp::socket& socket, beast::flat_buffer& buffer) {
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    asio::steady_timer bound(socket.get_executor(), kLingerBound);
    co_await (drop_reads(socket, buffer) || bound.async_wait(use_tuple));
}

// The response to a request head that could not be parsed, as the connection closes.
asio::awaitable<void> refuse_malformed(tcp::socket& socket, beast::flat_buffer& buffer, error_code parse_error) {
    const auto status = parse_error == bhttp::error::header_limit ? bhttp::status::request_header_fields_too_large
                                                                   : bhttp::status::bad_request;
    bhttp::response<bhttp::empty_body> message{status, 11};
    message.keep_alive(false);
    message.content_length(0);
    auto [ec, n] = co_await bhttp::async_write(socket, message, use_tuple);
    if (!ec) co_await close_after_response(socket, buffer);
}

// The requests of one connection, one after another.
asio::awaitable<error_code> serve_requests(tcp::socket& socket, beast::flat_buffer& buffer, const Router& router,
                                           PeerWatch& watch) {
    const struct SessionOver {
        PeerWatch& watch;
        ~SessionOver() { watch.responding = false; }
    } session_over{watch};
    RequestReader reader(socket, buffer, watch.idle, router.body_limit(), [&watch] { watch_peer(watch); });
    while (true) {
        if (buffer.size() == 0) {  // the next request's first bytes
            auto [ec, n] = co_await socket.async_read_some(buffer.prepare(beast::read_size(buffer, kReadLimit)), use_tuple);
            if (ec == asio::error::eof) co_return error_code{};
            if (ec) co_return ec;
            buffer.commit(n);
        }
        if (!reader.take_plain()) {
            if (const error_code ec = co_await reader.read_head()) {
                if (ec == bhttp::error::end_of_stream) co_return error_code{};
                if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) {
                    co_await refuse_malformed(socket, buffer, ec);
                }
                co_return ec;
            }
        }
        Request& head = reader.head();
        const bool head_only = head.method == "HEAD";
        const bool http10 = head.version == "HTTP/1.0";
        if (reader.body_read()) watch_peer(watch);  // nothing more to read
        Response response = co_await serve_request(router, std::move(head), reader);
        // An HTTP/1.0 client's streamed response ends with the connection.
        const bool keep_alive = reader.keep_alive() && !(http10 && response.stream);
        const error_code write_error = co_await write_response(socket, response, keep_alive, head_only, http10);
        watch.responding = false;
        watch.idle.wait_for(IdleWatch::Waiting::Request);
        if (write_error) co_return write_error;
        if (!keep_alive) {
            if (!reader.body_read()) {
                co_await close_after_response(socket, buffer);
            } else {
                error_code ignored;
                socket.shutdown(tcp::socket::shutdown_send, ignored);
            }
            co_return error_code{};
        }
    }
}

}  // namespace

asio::awaitable<error_code> serve_http1(tcp::socket& socket, beast::flat_buffer& buffer, const Router& router,
                                        IdleWatch& idle) {
    PeerWatch watch(socket, buffer, idle);
    const auto executor = co_await asio::this_coro::executor;
    auto entry = asio::use_service<ClosedPeers>(asio::query(executor, asio::execution::context))
                     .add(executor, socket.native_handle(), [&watch] { client_closed(watch); });
    if (entry) watch.entry.emplace(std::move(*entry));
    // Idle too long: the session ends as when its client has gone.
    idle.on_expiry([&watch] { watch.gone.emit(asio::cancellation_type::terminal); });
    // The session runs as its own coroutine so that the watch can cancel it.
    try {
        const error_code ec = co_await asio::co_spawn(executor, serve_requests(socket, buffer, router, watch),
                                                      asio::bind_cancellation_slot(watch.gone.slot(), asio::use_awaitable));
        co_return watch.client_gone ? asio::error::connection_reset : ec;
    } catch (...) {
        if (!watch.client_gone && !idle.expired()) throw;
    }
    co_return asio::error::connection_reset;
}

}  // namespace morvel::http
