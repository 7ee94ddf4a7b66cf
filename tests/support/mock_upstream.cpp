/*
 * Serves scripted HTTP answers from one background thread that runs an `io_context`. An accept
 * loop starts one `serve` coroutine per connection; each reads a request, records it, asks the
 * chosen callback for an answer and writes that out piece by piece, looping while the connection
 * is kept alive. The test's thread and the server's thread meet only in `Shared`, where a mutex
 * guards the request list and the callback, and atomics hold the counters.
 */
#include "mock_upstream.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace morvel::testing {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Owned jointly by the mock and its coroutines, so a coroutine's reference stays valid for as long
// as its frame exists. `requests` and `choose` need the mutex; the counters are read without it.
struct MockUpstream::Shared {
    std::mutex mutex;
    std::vector<RecordedRequest> requests;
    std::function<MockAnswer(const RecordedRequest&)> choose = [](const RecordedRequest&) {
        return MockAnswer{.headers = {{"Content-Type", "application/json"}}, .chunks = {"{}"}};
    };
    std::atomic<int> connections{0};
    std::atomic<int> cut_short{0};
    std::atomic<int> open{0};
    // Counts chunk framing too: "hello" sent as a chunk adds 3 + 5 + 2 = 10. The closing zero
    // chunk and a broken tail are not added.
    std::atomic<std::size_t> body_bytes_sent{0};
};

namespace {

// Errors come back as the first tuple element instead of being thrown, so a peer that leaves is an
// ordinary result to check.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string lower(std::string_view view) {
    std::string text(view);
    // The parameter is unsigned because `tolower` is undefined for negative values, which bytes
    // above ASCII can be in a plain `char`.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A raw head wins outright and must bring its own blank line. Otherwise chunked framing goes
// before an announced length, and that before the computed one. An answer meant to break off gets
// no computed length.
std::string head_of(const MockAnswer& answer) {
    if (!answer.raw_head.empty()) return answer.raw_head;
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " Mock\r\n";
    for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
    if (answer.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
    } else if (answer.announced_length) {
        head += "Content-Length: " + std::to_string(*answer.announced_length) + "\r\n";
    } else if (!answer.close_abruptly && answer.broken_tail.empty()) {
        std::size_t length = 0;
        for (const auto& chunk : answer.chunks) length += chunk.size();
        // Two chunks of 2 and 3 bytes with `repeat` 2 announce 10.
        length *= answer.repeat;
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    return head + "\r\n";
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // Matches only because `serve` stores the names in lower case as well.
    const std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (key == wanted) return value;
    }
    return std::nullopt;
}

namespace {

asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<MockUpstream::Shared> shared);

}  // namespace

// `connections_` refers into `shared_`, so `shared_` must stay declared before it.
MockUpstream::MockUpstream() : shared_(std::make_shared<Shared>()), connections_(shared_->connections) {
    // Port 0 lets the system pick a free port. The acceptor is already listening here, so clients
    // can connect as soon as the constructor returns.
    tcp::acceptor acceptor(context_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    port_ = acceptor.local_endpoint().port();
    // The lambda captures nothing and takes its state as parameters, which are kept in the
    // coroutine frame; captures would die with the temporary lambda.
    asio::co_spawn(
        context_,
        [](tcp::acceptor acceptor, std::shared_ptr<Shared> shared) -> asio::awaitable<void> {
            while (true) {
                auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
                if (ec) co_return;
                ++shared->connections;
                socket.set_option(tcp::no_delay(true), ec);  // pieces go out as written
                asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), shared), asio::detached);
            }
        }(std::move(acceptor), shared_),
        asio::detached);
    // Started last, when the accept loop is already queued, since `run` returns at once if it has
    // no work.
    thread_ = std::thread([this] { context_.run(); });
}

// Unfinished answers are abandoned, not completed. The join must come before the members go, as
// the thread uses `context_`.
MockUpstream::~MockUpstream() {
    context_.stop();
    thread_.join();
}

std::string MockUpstream::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void MockUpstream::answer_with(std::function<MockAnswer(const RecordedRequest&)> choose) {
    const std::lock_guard lock(shared_->mutex);
    shared_->choose = std::move(choose);
}

void MockUpstream::answer(MockAnswer fixed) {
    // Every request gets a copy, but copies share one gate: once opened, it stays open for later
    // answers.
    answer_with([fixed](const RecordedRequest&) { return fixed; });
}

int MockUpstream::cut_short() const { return shared_->cut_short; }
int MockUpstream::open_connections() const { return shared_->open; }
std::size_t MockUpstream::body_bytes_sent() const { return shared_->body_bytes_sent; }

std::vector<RecordedRequest> MockUpstream::requests() const {
    const std::lock_guard lock(shared_->mutex);
    return shared_->requests;
}

namespace {

// Waits until the gate opens; false when the peer closes or resets the connection meanwhile.
asio::awaitable<bool> wait_for_gate(const Gate& gate, tcp::socket& socket) {
    asio::steady_timer poll(co_await asio::this_coro::executor);
    while (!gate.is_open()) {
        char byte;
        // Peeking leaves any byte for the next request read, and not waiting keeps the only server
        // thread free. Zero means the peer closed; EAGAIN means it is still there but silent.
        const auto peeked = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) co_return false;
        poll.expires_after(std::chrono::milliseconds(5));
        co_await poll.async_wait(use_tuple);
    }
    co_return true;
}

// Waits `pause`; false when the peer closed the connection meanwhile (it sends nothing while it
// waits for the answer, so a readable socket means a closed one).
asio::awaitable<bool> pause_unless_closed(tcp::socket& socket, std::chrono::milliseconds pause) {
    using namespace asio::experimental::awaitable_operators;
    if (pause.count() <= 0) co_return true;
    asio::steady_timer timer(socket.get_executor(), pause);
    // Whichever wait finishes first cancels the other; index 0 is the timer.
    const auto ended = co_await (timer.async_wait(use_tuple) || socket.async_wait(tcp::socket::wait_read, use_tuple));
    co_return ended.index() == 0;
}

// Counts the connection as open for as long as its task runs.
struct OpenConnection {
    // Tied to scope so that every `co_return` in `serve` lowers the count.
    explicit OpenConnection(std::atomic<int>& open) : open(open) { ++open; }
    ~OpenConnection() { --open; }
    std::atomic<int>& open;
};

asio::awaitable<void> serve(tcp::socket socket, std::shared_ptr<MockUpstream::Shared> shared) {
    const OpenConnection counted(shared->open);
    // Lives across requests because a read may bring bytes of the next one.
    boost::beast::flat_buffer buffer;
    while (true) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(boost::none);
        auto [ec, n] = co_await bhttp::async_read(socket, buffer, parser, use_tuple);
        if (ec) co_return;
        const auto& message = parser.get();
        RecordedRequest recorded{std::string(message.method_string()), std::string(message.target()), {}, message.body()};
        for (const auto& field : message) recorded.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
        MockAnswer answer;
        {
            // The lock ends before the next `co_await`. `choose` runs under it, so it must not
            // call `requests` or `answer_with` on the same mock, which would lock the mutex again.
            const std::lock_guard lock(shared->mutex);
            shared->requests.push_back(recorded);
            answer = shared->choose(recorded);
        }
        if (!co_await pause_unless_closed(socket, answer.head_pause)) co_return;
        if (auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(head_of(answer)), use_tuple); write_error) {
            co_return;
        }
        // `i` runs over all repeats: 2 chunks with `repeat` 3 give 0 to 5, and `gate_before`
        // counts on the same scale. With no chunks the loop is skipped, so the modulo never sees
        // zero.
        for (std::size_t i = 0; i < answer.chunks.size() * answer.repeat; ++i) {
            const std::string& chunk = answer.chunks[i % answer.chunks.size()];
            if (answer.gate && i >= answer.gate_before && !co_await wait_for_gate(*answer.gate, socket)) {
                ++shared->cut_short;
                co_return;
            }
            const bool pause = i > 0 || !answer.first_chunk_at_once;
            if (pause && !co_await pause_unless_closed(socket, answer.pause)) {
                ++shared->cut_short;
                co_return;
            }
            std::string piece = chunk;
            // The size is in hexadecimal: 26 bytes are led by "1a". An empty piece would read as
            // the end of the body, so chunked pieces must not be empty.
            if (answer.chunked) {
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
                piece = size + chunk + "\r\n";
            }
            if (auto [write_error, written] = co_await asio::async_write(socket, asio::buffer(piece), use_tuple); write_error) {
                ++shared->cut_short;
                co_return;
            }
            shared->body_bytes_sent += piece.size();
        }
        if (!answer.broken_tail.empty()) {
            co_await asio::async_write(socket, asio::buffer(answer.broken_tail), use_tuple);
            co_return;
        }
        if (answer.close_abruptly) {
            if (answer.reset) {
                boost::system::error_code ignored;
                // Lingering for zero seconds makes the close send a reset, so it must be set
                // before closing.
                socket.set_option(asio::socket_base::linger(true, 0), ignored);
                socket.close(ignored);
            }
            co_return;
        }
        if (answer.chunked) co_await asio::async_write(socket, asio::buffer(std::string("0\r\n\r\n")), use_tuple);
        // `message` refers into `parser`, which is why the parser must live until here.
        if (!message.keep_alive()) co_return;
    }
}

}  // namespace

// The acceptor closes on return, leaving the port free but not reserved.
std::uint16_t unused_port() {
    asio::io_context context;
    const tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace morvel::testing
