/*
 * Sends a batch of HTTP/2 requests over a single loopback connection with nghttp2, and packs raw
 * frames by hand. send_on_one_connection owns the socket and the session: it submits requests up
 * to a limit, flushes nghttp2's output, and feeds what it reads back to nghttp2, whose callbacks
 * fill the responses. Each stream carries a pointer to its Exchange, which ties a callback to its
 * request and response. The callbacks run inside nghttp2 calls on the calling thread, so the
 * shared counters need no lock.
 */
#include "h2_connection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace morvel::testing {
namespace {

// Borrows the request and the response from the vectors in send_on_one_connection, which must
// outlive the session.
struct Exchange {
    const HttpRequest* request = nullptr;
    HttpResponse* response = nullptr;
    std::size_t sent = 0;  // body bytes handed to nghttp2
    bool done = false;
};

// The vector is filled before the first submit and must not grow afterwards, since nghttp2 holds
// pointers to its elements. The send loop raises in_flight and on_close lowers it.
struct Session {
    std::vector<Exchange> exchanges;
    std::size_t in_flight = 0;
};

// Gives null for a stream without user data, such as stream 0, so each callback checks before use.
Exchange* exchange_of(nghttp2_session* session, std::int32_t stream) {
    return static_cast<Exchange*>(nghttp2_session_get_stream_user_data(session, stream));
}

int on_header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_length,
              const std::uint8_t* value, std::size_t value_length, std::uint8_t, void*) {
    Exchange* exchange = exchange_of(session, frame->hd.stream_id);
    if (exchange == nullptr) return 0;
    const std::string key(reinterpret_cast<const char*>(name), name_length);
    const std::string text(reinterpret_cast<const char*>(value), value_length);
    if (key == ":status") {
        exchange->response->status = std::stol(text);
    } else {
        // HTTP/2 field names are already in lower case on the wire, as HttpResponse promises them.
        exchange->response->headers.emplace_back(key, text);
    }
    return 0;
}

// Runs once for each chunk, so a body is built up over several calls. nghttp2 reopens the
// flow-control window by itself.
int on_data(nghttp2_session* session, std::uint8_t, std::int32_t stream, const std::uint8_t* data, std::size_t length,
            void*) {
    if (Exchange* exchange = exchange_of(session, stream)) exchange->response->body.append(reinterpret_cast<const char*>(data), length);
    return 0;
}

// Also runs when a stream is reset, in which case the error code's name is stored. Lowering
// in_flight lets the loop submit the next request.
int on_close(nghttp2_session* session, std::int32_t stream, std::uint32_t error, void* user) {
    Exchange* exchange = exchange_of(session, stream);
    if (exchange == nullptr || exchange->done) return 0;
    exchange->done = true;
    if (error != NGHTTP2_NO_ERROR) exchange->response->error = nghttp2_http2_strerror(error);
    --static_cast<Session*>(user)->in_flight;
    return 0;
}

// Called again until the end flag is set; sent keeps the position. If 16384 bytes fit each time, a
// body of 20000 goes out as 16384 and then 3616. An empty body sets the flag on the first call,
// with no bytes.
ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length, std::uint32_t* flags,
                  nghttp2_data_source* source, void*) {
    auto& exchange = *static_cast<Exchange*>(source->ptr);
    const std::string& body = *exchange.request->body;
    const std::size_t n = std::min(length, body.size() - exchange.sent);
    std::memcpy(buffer, body.data() + exchange.sent, n);
    exchange.sent += n;
    if (exchange.sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

// Points into the two strings without copying, so they must live until the request is submitted,
// when nghttp2 makes its own copies.
nghttp2_nv field(const std::string& name, const std::string& value) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NONE};
}

void submit(nghttp2_session* session, std::uint16_t port, Exchange& exchange) {
    const HttpRequest& request = *exchange.request;
    // The pseudo-header fields come first because HTTP/2 requires them before the regular ones.
    std::vector<std::pair<std::string, std::string>> fields = {
        {":method", request.method}, {":scheme", "http"}, {":path", request.path},
        {":authority", "127.0.0.1:" + std::to_string(port)}};
    for (const auto& header : request.headers) {
        const auto colon = header.find(':');
        std::string name = header.substr(0, colon);
        // HTTP/2 treats upper-case field names as malformed, so "Content-Type: application/json"
        // becomes "content-type" with the value "application/json".
        std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        fields.emplace_back(name, header.substr(header.find_first_not_of(' ', colon + 1)));
    }
    // Built only after fields is complete: a later emplace_back could move the strings and leave
    // these entries dangling.
    std::vector<nghttp2_nv> nva;
    for (const auto& [name, value] : fields) nva.push_back(field(name, value));
    nghttp2_data_provider provider{};
    provider.source.ptr = &exchange;
    provider.read_callback = read_body;
    // Without a provider the header frame itself ends the stream. nghttp2 copies the provider, but
    // keeps the pointer to the exchange.
    nghttp2_submit_request(session, nullptr, nva.data(), nva.size(), request.body ? &provider : nullptr, &exchange);
}

// Sends what nghttp2 has to send in one write.
bool flush(nghttp2_session* session, int fd) {
    std::string out;
    while (true) {
        const std::uint8_t* data = nullptr;
        const auto n = nghttp2_session_mem_send(session, &data);
        if (n < 0) return false;
        if (n == 0) break;
        // The memory nghttp2 hands out is valid only until the next call, hence the copy.
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
    }
    for (std::size_t sent = 0; sent < out.size();) {
        // A send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an error
        // return instead of a signal that would end the tests.
        const auto k = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (k <= 0) return false;
        sent += static_cast<std::size_t>(k);
    }
    return true;
}

}  // namespace

// The nine-byte header holds the length in three bytes, type, flags, and the stream in four, high
// bytes first. A payload of 300 bytes gives the length bytes 0, 1 and 44.
std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
    std::string out;
    const auto length = static_cast<std::uint32_t>(payload.size());
    out += static_cast<char>(length >> 16);
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length);
    out += static_cast<char>(type);
    out += static_cast<char>(flags);
    for (const int shift : {24, 16, 8, 0}) out += static_cast<char>(stream >> shift);
    return out + std::string(payload);
}

// Responses are in the order of the requests, whichever stream ends first. When the connection is
// refused they keep status 0.
std::vector<HttpResponse> send_on_one_connection(std::uint16_t port, const std::vector<HttpRequest>& requests,
                                                 std::size_t at_once) {
    std::vector<HttpResponse> responses(requests.size());
    if (requests.empty()) return responses;
    Session state;
    for (std::size_t i = 0; i < requests.size(); ++i) state.exchanges.push_back({&requests[i], &responses[i]});

    const int fd = connect_loopback(port);
    if (fd < 0) return responses;
    const int no_delay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
    nghttp2_session* session = nullptr;
    nghttp2_session_client_new(&session, callbacks, &state);
    // The session has its own copy of the callbacks, so the table can go at once.
    nghttp2_session_callbacks_del(callbacks);
    // A client's first frame must be SETTINGS, even an empty one, so it is queued before any
    // request.
    nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);

    // One deadline, from the first request's timeout, covers the whole batch.
    const auto deadline = std::chrono::steady_clock::now() + requests.front().timeout;
    std::size_t next = 0;
    std::uint8_t buffer[16384];
    while (std::chrono::steady_clock::now() < deadline) {
        // With five requests and at_once 2, two start together and another follows as each stream
        // closes.
        for (; next < state.exchanges.size() && state.in_flight < at_once; ++next, ++state.in_flight) {
            submit(session, port, state.exchanges[next]);
        }
        // Flushing comes before the check for the end, so replies nghttp2 has queued still go out.
        if (!flush(session, fd) || (next == state.exchanges.size() && state.in_flight == 0)) break;
        pollfd readable{fd, POLLIN, 0};
        // Waking every 100 ms lets the loop notice the deadline on a silent connection.
        if (::poll(&readable, 1, 100) <= 0) continue;
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || nghttp2_session_mem_recv(session, buffer, static_cast<std::size_t>(n)) < 0) break;
    }
    nghttp2_session_del(session);
    ::close(fd);
    for (auto& response : responses) response.version = 2;
    return responses;
}

}  // namespace morvel::testing
