/*
 * Serves one HTTP/2 connection by passing bytes between the socket and an nghttp2 session. A read
 * loop feeds the session, whose callbacks build a Stream per request and start a handler coroutine
 * as soon as the head is complete; a write loop sends whatever the session has queued. Handlers
 * only queue frames, so they must wake the write loop afterwards. A response body goes through the
 * Stream's one-piece buffer, which nghttp2 empties and a pulling coroutine refills. Coroutines
 * share ownership of the connection and their stream, and look at the closed flags after each wait
 * before they touch the session.
 */
#include "http/http2.hpp"

#include <nghttp2/nghttp2.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

#include "http/exchange.hpp"
#include "http/rejection.hpp"
#include "http/signal.hpp"

namespace morvel::http {
namespace {

using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Socket errors come back as values, so the loops can return them as text instead of throwing.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// Checked before each frame is added, so a batch can pass this size by the last one.
constexpr std::size_t kWriteBatch = 64 * 1024;
// The most bytes of a request's fields, counted as their lines on HTTP/1.1 (name, value and four),
// the bound of a head there: compressed fields can stand for far more than the bytes they take,
// so they are counted as they are decoded. A request beyond it is answered 431.
constexpr std::size_t kHeadLimit = 8 * 1024;

// One request stream: the request as it arrives, and the response body as nghttp2 takes it.
struct Stream {
    explicit Stream(std::int32_t id, const asio::any_io_executor& executor)
        : id(id), body_arrived(executor), piece_taken(executor) {}

    std::int32_t id;
    Request head;           // handed to the handler once complete
    std::size_t head_size = 0;  // of the fields decoded so far, as kHeadLimit counts them
    bool head_only = false;  // a HEAD request: its response has no body
    // Filled by on_data_chunk_recv and moved out whole by Http2Body::read.
    std::string body;
    // Set by the END_STREAM flag, which a request without a body carries on its HEADERS frame.
    bool body_ended = false;
    // Once set it stays set: the bytes held are dropped and later ones ignored.
    bool too_large = false;
    bool closed = false;
    bool responded = false;  // body bytes that arrive after the response are dropped
    Signal body_arrived;

    // Refilled only when empty, so a streamed body is never more than one piece ahead of nghttp2.
    std::string out;  // the piece being sent
    std::size_t out_offset = 0;
    // No piece follows the one in `out`; read_body ends the stream once that is used up.
    bool out_ended = false;
    Signal piece_taken;
    asio::cancellation_signal stop_request;  // ends the handler, and any upstream exchange it waits for
    asio::cancellation_signal stop_body;     // ends the pull of a streamed body
};

class Http2Body final : public BodySource {
public:
    explicit Http2Body(Stream& stream) : stream_(stream) {}

    // Waits in a loop because a wake-up only says that something changed. Too large is tested
    // first, so a body over the limit is reported as such even if the stream has closed meanwhile.
    // The body is moved out, so this can give it once only.
    asio::awaitable<std::expected<std::string, BodyError>> read() override {
        while (!stream_.body_ended && !stream_.too_large && !stream_.closed) co_await stream_.body_arrived.wait();
        if (stream_.too_large) co_return std::unexpected(BodyError{.too_large = true});
        if (!stream_.body_ended) co_return std::unexpected(BodyError{.cause = "stream closed before the body ended"});
        co_return std::move(stream_.body);
    }

private:
    Stream& stream_;
};

// HTTP/2 field names must be in lower case, while the handlers' responses may carry any.
std::string lower(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Holds bare pointers into both strings, which must live until the submit call returns. Without
// the no-copy flags nghttp2 then makes its own copies. The const_cast is there because the C
// struct has no const pointers.
nghttp2_nv header(const std::string& name, const std::string& value) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
                      NGHTTP2_NV_FLAG_NONE};
}

// Whether a host field names what the request's :authority (received before it) does.
bool repeats_authority(const Request& head, std::string_view host) {
    const auto authority = head.headers.find("host");
    return authority && boost::beast::iequals(*authority, host);
}

// Must be owned by a shared_ptr: handle and pull take shared_from_this, so the session outlives
// run() for as long as one of them still runs.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, std::shared_ptr<const Router> router, std::shared_ptr<IdleWatch> watch)
        : socket_(std::move(socket)), router_(std::move(router)), watch_(std::move(watch)),
          write_wanted_(socket_.get_executor()) {}

    ~Connection() {
        // The session is still null if start failed before creating it.
        if (session_ != nullptr) nghttp2_session_del(session_);
    }

    asio::awaitable<std::string> run(std::string_view received) {
        if (const std::string error = start(received); !error.empty()) co_return error;
        watch_->on_expiry([this] { expire(); });
        // Both loops return errors as text, so whichever ends first, cleanly or not, counts as
        // success for `||` and cancels the other.
        auto ended = co_await (read_loop() || write_loop());
        std::string error = std::visit([](std::string& e) { return std::move(e); }, ended);
        close();
        co_return error;
    }

private:
    std::string start(std::string_view received) {
        nghttp2_session_callbacks* callbacks = nullptr;
        if (nghttp2_session_callbacks_new(&callbacks) != 0) return "out of memory";
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk_recv);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
        // Closed streams are kept by default only to place new ones in the old priority tree,
        // which this server does not use; kept, they cost each connection up to 100 stream records.
        nghttp2_option* option = nullptr;
        if (nghttp2_option_new(&option) != 0) {
            nghttp2_session_callbacks_del(callbacks);
            return "out of memory";
        }
        nghttp2_option_set_no_closed_streams(option, 1);
        // `this` becomes the user_data that each callback turns back into the Connection with
        // of(). nghttp2 copies the callbacks and options, so both are freed right away, whether or
        // not the session was created.
        const int created = nghttp2_session_server_new2(&session_, callbacks, this, option);
        nghttp2_option_del(option);
        nghttp2_session_callbacks_del(callbacks);
        if (created != 0) return nghttp2_strerror(created);
        const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
        // Only queued here; the write loop sends it. It comes before the received bytes are parsed
        // because the server's first frame must be its SETTINGS.
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
        // These bytes have already left the socket, so the read loop would not see them; they may
        // hold whole requests, whose handlers are then started from here.
        return receive(received);
    }

    std::string receive(std::string_view bytes) {
        // The on_ callbacks run inside this call, so streams may be added, changed or erased
        // before it returns.
        const auto taken = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (taken < 0) return nghttp2_strerror(static_cast<int>(taken));
        // Parsing can queue frames of nghttp2's own, such as a SETTINGS acknowledgement, even when
        // no handler has answered.
        write_wanted_.notify();
        return {};
    }

    asio::awaitable<std::string> read_loop() {
        std::array<char, 16384> buffer;
        while (true) {
            auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer), use_tuple);
            if (ec == asio::error::eof) co_return std::string{};
            if (ec) co_return ec.message();
            watch_->bytes_arrived();
            if (std::string error = receive(std::string_view(buffer.data(), n)); !error.empty()) co_return error;
        }
    }

    asio::awaitable<std::string> write_loop() {
        std::string out;
        while (true) {
            out.clear();
            while (out.size() < kWriteBatch) {
                const std::uint8_t* data = nullptr;
                const auto n = nghttp2_session_mem_send(session_, &data);
                if (n < 0) co_return nghttp2_strerror(static_cast<int>(n));
                if (n == 0) break;
                // Copied because nghttp2 keeps `data` valid only until the next call; gathering
                // also lets many small frames share one write.
                out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            }
            if (!out.empty()) {
                auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(out), use_tuple);
                if (ec) co_return ec.message();
                // Frames may have been queued during the write, so the session is asked again
                // before any wait.
                continue;
            }
            // Neither side has anything left to do, as after a GOAWAY with its last stream
            // finished: a clean end.
            if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) {
                co_return std::string{};
            }
            // Everything is sent: with no open stream, the connection waits for a request.
            if (streams_.empty()) watch_->wait_for(IdleWatch::Waiting::Request);
            co_await write_wanted_.wait();
        }
    }

    // No open stream and no bytes for the idle limit: GOAWAY, sent at once if the socket takes it
    // (everything before it has been sent), then the close.
    void expire() {
        // This only queues the GOAWAY. The loop below sends it directly, because the write loop is
        // waiting for its signal and the socket is about to close.
        nghttp2_session_terminate_session(session_, NGHTTP2_NO_ERROR);
        const std::uint8_t* data = nullptr;
        for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;) {
            // A short or failed send stops the loop, as a following frame would be garbled after
            // half of one. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
            if (::send(socket_.native_handle(), data, static_cast<std::size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL) != n) break;
        }
        close();
    }

    void close() {
        // May run twice, from expire and then at the end of run: the second time there are no
        // streams left and the socket's error is ignored. The flag is set before the streams are
        // ended, so that woken coroutines find it.
        closed_ = true;
        for (auto& [id, stream] : streams_) end_stream(*stream);
        streams_.clear();
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

    static void end_stream(Stream& stream) {
        // Set before the signals, since the waiting loops test it when they wake and would
        // otherwise wait again.
        stream.closed = true;
        stream.body_arrived.notify();
        stream.piece_taken.notify();
        stream.stop_request.emit(asio::cancellation_type::terminal);
        stream.stop_body.emit(asio::cancellation_type::terminal);
    }

    Stream* find(std::int32_t id) {
        const auto found = streams_.find(id);
        return found == streams_.end() ? nullptr : found->second.get();
    }

    // Answers one request stream; a failure ends only that stream.
    asio::awaitable<void> handle(std::shared_ptr<Stream> stream) {
        // Keeps the connection, and with it the session, alive if run returns while the handler is
        // still at work.
        auto self = shared_from_this();
        Http2Body body(*stream);
        std::optional<Response> response;
        try {
            // Noted now because the head is moved away below, and submit needs to know it.
            stream->head_only = stream->head.method == "HEAD";
            if (stream->head_size > kHeadLimit) {
                response.emplace().status = 431;
            } else {
                response = co_await serve_request(*router_, std::move(stream->head), body);
            }
        } catch (const std::exception&) {
        }
        // A handler can finish after its client reset the stream; nothing may be queued for it
        // then.
        if (stream->closed || closed_) co_return;
        if (!response) {
            // No response means the handler threw: the client sees a reset of this stream, while
            // the others go on.
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_INTERNAL_ERROR);
        } else {
            submit(stream, std::move(*response));
        }
        write_wanted_.notify();
    }

    void submit(const std::shared_ptr<Stream>& stream, Response response) {
        // From here on_data_chunk_recv drops what the client still sends, so the body cleared
        // below does not grow again.
        stream->responded = true;
        stream->body.clear();
        std::vector<std::pair<std::string, std::string>> fields;
        fields.emplace_back(":status", std::to_string(response.status));
        for (const auto& [name, value] : response.headers.fields()) fields.emplace_back(lower(name), value);
        // A streamed body's length is not known yet; its end is told by the END_STREAM flag alone.
        if (!response.stream) fields.emplace_back("content-length", std::to_string(response.body.size()));
        std::vector<nghttp2_nv> nva;
        // A second loop, as the entries point into `fields`: had it still been growing, a
        // reallocation would move the strings and leave the pointers dangling.
        for (const auto& [name, value] : fields) nva.push_back(header(name, value));

        if (stream->head_only || (!response.stream && response.body.empty())) {
            // With no data provider the HEADERS frame itself ends the stream; a HEAD request's
            // streamed body is dropped without being pulled.
            nghttp2_submit_response(session_, stream->id, nva.data(), nva.size(), nullptr);
            return;
        }
        nghttp2_data_provider provider{};
        // A bare pointer: streams_ keeps the Stream until on_stream_close, after which nghttp2
        // asks for no more of its body.
        provider.source.ptr = stream.get();
        provider.read_callback = read_body;
        if (response.stream) {
            // The completion handler keeps the stream, whose signal the spawned task's cancellation
            // slot lives in, until the task has fully ended.
            asio::co_spawn(socket_.get_executor(), pull(stream, std::move(response.stream)),
                           asio::bind_cancellation_slot(stream->stop_body.slot(), [stream](std::exception_ptr) {}));
        } else {
            stream->out = std::move(response.body);
            // The whole body is one last piece, so read_body can set the end flag along with its
            // final bytes.
            stream->out_ended = true;
        }
        nghttp2_submit_response(session_, stream->id, nva.data(), nva.size(), &provider);
    }

    // Pulls the next piece of a streamed body each time nghttp2 has taken the previous one.
    asio::awaitable<void> pull(std::shared_ptr<Stream> stream, std::unique_ptr<BodyStream> body) {
        auto self = shared_from_this();
        bool failed = false;
        try {
            while (true) {
                while (!stream->closed && !stream->out.empty()) co_await stream->piece_taken.wait();
                // Tested after each wait: the stream may have closed meanwhile, and its id must
                // not reach the session again.
                if (stream->closed) co_return;
                auto piece = co_await body->next();
                if (stream->closed) co_return;
                // An empty piece would look like one already taken, so there is nothing to resume
                // for.
                if (!piece.end && piece.bytes.empty()) continue;
                if (piece.end) {
                    // `out` is empty here, so the next read_body call returns no bytes and the end
                    // flag.
                    stream->out_ended = true;
                } else {
                    stream->out = std::move(piece.bytes);
                }
                // After a deferred read nghttp2 does not ask for this stream again until it is
                // resumed; the write loop must then be woken to make it ask.
                nghttp2_session_resume_data(session_, stream->id);
                write_wanted_.notify();
                if (piece.end) co_return;
            }
        } catch (const std::exception&) {
            failed = true;  // logged by the trace layer
        }
        if (failed && !stream->closed && !closed_) {
            // A reset, not a normal end, so the client cannot take the cut body for a complete
            // one.
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_INTERNAL_ERROR);
            write_wanted_.notify();
        }
    }

    // Called by nghttp2 from mem_send for up to `length` bytes. A body of 40000 bytes with a
    // length of 16384 goes out as 16384, 16384 and 7232; the third call empties `out` and either
    // sets the end flag or wakes pull for the next piece.
    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
        auto& stream = *static_cast<Stream*>(source->ptr);
        const std::size_t available = stream.out.size() - stream.out_offset;
        if (available == 0) {
            if (stream.out_ended) {
                *flags |= NGHTTP2_DATA_FLAG_EOF;
                return 0;
            }
            // Nothing to send yet: nghttp2 sets the stream aside until pull resumes it.
            return NGHTTP2_ERR_DEFERRED;
        }
        const std::size_t n = std::min(available, length);
        std::memcpy(buffer, stream.out.data() + stream.out_offset, n);
        stream.out_offset += n;
        if (stream.out_offset == stream.out.size()) {
            stream.out.clear();
            stream.out_offset = 0;
            if (stream.out_ended) {
                *flags |= NGHTTP2_DATA_FLAG_EOF;
            } else {
                stream.piece_taken.notify();
            }
        }
        return static_cast<ssize_t>(n);
    }

    static Connection& of(void* user_data) { return *static_cast<Connection*>(user_data); }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        // Trailers come as HEADERS too, but in another category, and must not start a second
        // request.
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        Connection& self = of(user_data);
        auto stream = std::make_shared<Stream>(frame->hd.stream_id, self.socket_.get_executor());
        stream->head.version = "HTTP/2.0";
        // The counterpart of the write loop's Waiting::Request, which is set again once streams_
        // is empty.
        self.watch_->wait_for(IdleWatch::Waiting::Nothing);
        self.streams_.insert_or_assign(frame->hd.stream_id, std::move(stream));
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
                         const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* user_data) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        Stream* stream = of(user_data).find(frame->hd.stream_id);
        if (stream == nullptr) return 0;
        // Counted even when the field is dropped below, so that handle finds the total over the
        // limit. `:method: GET` counts 7 + 3 + 4 = 14.
        stream->head_size += name_length + value_length + 4;
        if (stream->head_size > kHeadLimit) return 0;  // answered 431; the rest is not kept
        const std::string_view key(reinterpret_cast<const char*>(name), name_length);
        std::string text(reinterpret_cast<const char*>(value), value_length);
        if (key == ":method") {
            stream->head.method = std::move(text);
        } else if (key == ":path") {
            // For `/a?b=1` the path is `/a` and the target the whole text; without a `?` both are
            // the same. The path is copied first because the next line moves the text away.
            stream->head.path = text.substr(0, text.find('?'));
            stream->head.target = std::move(text);
        } else if (key == ":authority") {
            // Stored as a Host field, so check_request_head judges it as it does one from
            // HTTP/1.1.
            stream->head.headers.add("host", std::move(text));
        } else if (key == "host" && repeats_authority(stream->head, text)) {
            // The :authority again, as a client may send it (pseudo-fields come first); one that
            // differs is kept and makes the request name two hosts.
        } else if (!key.starts_with(':')) {
            // Other pseudo-fields, such as `:scheme`, are left out.
            stream->head.headers.add(std::string(key), std::move(text));
        }
        return 0;
    }

    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
        Connection& self = of(user_data);
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
        const auto found = self.streams_.find(frame->hd.stream_id);
        if (found == self.streams_.end()) return 0;
        const std::shared_ptr<Stream>& stream = found->second;
        // Done before the handler is started below, so a request without a body finds it ended at
        // once.
        if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
            stream->body_ended = true;
            stream->body_arrived.notify();
        }
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            // Started at the head, not at the end of the body: read() waits for the rest. The
            // completion handler holds the stream because the cancellation slot lives in it.
            asio::co_spawn(self.socket_.get_executor(), self.handle(stream),
                           asio::bind_cancellation_slot(stream->stop_request.slot(), [stream](std::exception_ptr) {}));
        }
        return 0;
    }

    static int on_data_chunk_recv(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data,
                                  std::size_t length, void* user_data) {
        Connection& self = of(user_data);
        Stream* stream = self.find(id);
        if (stream == nullptr || stream->too_large || stream->responded) return 0;
        // Tested before appending, so the body never exceeds the limit but may equal it: with a
        // limit of 10 and 8 bytes held, 2 more are kept and 3 more are too many.
        if (stream->body.size() + length > self.router_->body_limit()) {
            stream->too_large = true;
            stream->body.clear();
            // Wakes read() now, so the refusal does not wait for the client to finish sending.
            stream->body_arrived.notify();
            return 0;
        }
        stream->body.append(reinterpret_cast<const char*>(data), length);
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user_data) {
        Connection& self = of(user_data);
        const auto found = self.streams_.find(id);
        if (found == self.streams_.end()) return 0;
        // A copy, not a reference: the erase below would destroy what a reference names, and
        // end_stream still needs the stream.
        const std::shared_ptr<Stream> stream = found->second;
        self.streams_.erase(found);
        end_stream(*stream);
        return 0;
    }

    tcp::socket socket_;
    std::shared_ptr<const Router> router_;
    std::shared_ptr<IdleWatch> watch_;
    nghttp2_session* session_ = nullptr;
    // The open streams by id; a handler or pull still running may hold one after it has left this
    // map.
    std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
    // Notified after frames are queued or a stream is resumed; without that they would stay in the
    // session until something else woke the write loop.
    Signal write_wanted_;
    bool closed_ = false;
};

}  // namespace

asio::awaitable<std::string> serve_http2(tcp::socket socket, std::string_view received, std::shared_ptr<const Router> router,
                                         std::shared_ptr<IdleWatch> watch) {
    // The connection takes the socket, router and watch as its own, since a handler may hold it
    // beyond this coroutine. `received` is only viewed, and is used up before the first wait.
    auto connection = std::make_shared<Connection>(std::move(socket), std::move(router), std::move(watch));
    co_return co_await connection->run(received);
}

}  // namespace morvel::http
