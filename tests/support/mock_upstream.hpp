// A mock upstream served from the test process on 127.0.0.1, on its own thread: records every
// request, answers each with the answer the test chose (status, headers, a whole or chunked body
// with pauses, held back behind a gate, a head written as it is, or an abrupt close or reset, or
// broken framing), counts connections (those still open among them), the body bytes it wrote, and
// the answers the peer cut short. The unit tests of the upstream client and the tests of the real
// binary both use it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace morvel::testing {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    std::optional<std::string> header(std::string_view name) const;  // the first field of that name
};

// Holds back the rest of an answer until the test opens it.
class Gate {
public:
    void open() { opened_ = true; }
    bool is_open() const { return opened_; }

private:
    std::atomic<bool> opened_{false};
};

struct MockAnswer {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::vector<std::string> chunks = {};  // the body: one piece whole, or each piece a chunk when `chunked`
    bool chunked = false;
    std::chrono::milliseconds pause{0};    // before each chunk
    bool first_chunk_at_once = false;      // no pause before the first chunk
    bool close_abruptly = false;           // after the chunks, close without ending the body
    std::shared_ptr<Gate> gate = {};       // when set, chunks from `gate_before` on wait until it opens
    std::size_t gate_before = 0;
    bool reset = false;                    // with close_abruptly: reset the connection (RST) instead
    std::size_t repeat = 1;                // the chunks are sent this many times over
    std::chrono::milliseconds head_pause{0};  // before the head
    std::string broken_tail = {};          // written as it is after the chunks (a frame cut or malformed); then the close
    std::optional<std::size_t> announced_length = {};  // a Content-Length other than the body's (with close_abruptly)
    std::string raw_head = {};             // when set, written as it is in place of the head the fields above make
};

class MockUpstream {
public:
    MockUpstream();
    ~MockUpstream();

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view path) const;

    // Every later request gets the answer `choose` gives (default: 200 with an empty JSON object).
    void answer_with(std::function<MockAnswer(const RecordedRequest&)> choose);
    void answer(MockAnswer fixed);

    std::vector<RecordedRequest> requests() const;
    int connections() const { return connections_; }
    // Answers that could not be written to the end because the peer closed the connection (seen
    // on a failed write, or at once while the answer waits at its gate).
    int cut_short() const;
    // Connections not yet closed; one closed by the peer counts as closed once the mock has
    // noticed it (at its next read or write).
    int open_connections() const;
    // Bytes of answer bodies written so far, on every connection.
    std::size_t body_bytes_sent() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    boost::asio::io_context context_;
    std::uint16_t port_ = 0;
    std::atomic<int>& connections_;
    std::thread thread_;
};

// A loopback port on which nothing listens.
std::uint16_t unused_port();

}  // namespace morvel::testing
