// A small HTTP/1.1 upstream in the test process, on a loopback ephemeral port and its own thread.
// It records every request and answers by path:
//   /go?status=S&to=L  status S with Location L
//   /interim           100 and 103 interim answers, then 200 "final"
//   /sloppy            200 "sloppy" with a head as only lenient readers take it (LF line ends, no
//                      reason, a control character, both Content-Length and chunked coding)
//   /until-close       200 "until the end", delimited by closing the connection
//   /then-close        200 "done" with a length, then closes the connection without a word
//   /redirect          307 to itself, forever
//   /moved             307 to /echo
//   /chunks            chunked "alpha", "beta", "gamma" with pauses between them
//   /hold              chunked "first", then holds the connection until the peer closes it
//   /close-mid-body    promises 1000 bytes, sends a few, closes
//   /big               big_body_size bytes, as fast as the client takes them
//   anything else      200 echoing the request body, with two X-Mock fields
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace morvel::test {

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    std::optional<std::string> header(std::string_view name) const;
};

class MockUpstream {
public:
    static constexpr std::size_t big_body_size = 64 * 1024 * 1024;

    MockUpstream();
    ~MockUpstream();

    std::string url(std::string_view path) const;
    std::vector<RecordedRequest> requests() const;
    int connections() const { return connections_; }
    int closed_by_peer() const { return closed_by_peer_; }
    std::size_t big_bytes_sent() const { return big_bytes_sent_; }

private:
    boost::asio::awaitable<void> accept_loop();
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::atomic<int> connections_ = 0;
    std::atomic<int> closed_by_peer_ = 0;
    std::atomic<std::size_t> big_bytes_sent_ = 0;
    std::thread thread_;
};

// A loopback port on which nothing listens.
unsigned short unused_port();

}  // namespace morvel::test
