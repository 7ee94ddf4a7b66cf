// Raw bytes into the server's connection handling: the sniffing of the first bytes, the HTTP/1.1
// session and the HTTP/2 session, over a loopback connection to a server run in this process with
// stub routes (a whole answer, a route that reads a JSON body, a streamed answer). An odd first
// byte puts the HTTP/2 preface and an empty SETTINGS frame in front of the rest, so that mutations
// reach the HTTP/2 session as often as the HTTP/1.1 one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "http/server.hpp"

namespace {

namespace asio = boost::asio;
using namespace morvel;

// Pieces of a streamed answer, pulled one at a time; every other one is at hand without a wait.
class Pieces final : public http::BodyStream {
public:
    asio::awaitable<http::Piece> next() override { co_return give(); }
    std::optional<http::Piece> take_ready() override {
        if (left_ % 2 == 0) return std::nullopt;
        return give();
    }

private:
    http::Piece give() {
        if (left_ == 0) return http::Piece{.end = true};
        --left_;
        return http::Piece{std::string(100, 'x')};
    }

    int left_ = 3;
};

struct Server {
    Server() {
        auto router = std::make_shared<http::Router>();
        router->add("GET", "/whole", http::BodyRule::Bytes, [](http::Request) -> asio::awaitable<http::Response> {
            co_return http::Response::text(200, "whole");
        });
        router->add("POST", "/json", http::BodyRule::Json, [](http::Request request) -> asio::awaitable<http::Response> {
            co_return http::Response::text(200, std::to_string(request.body.size()));
        });
        router->add("GET", "/stream", http::BodyRule::Bytes, [](http::Request) -> asio::awaitable<http::Response> {
            http::Response response;
            response.stream = std::make_unique<Pieces>();
            co_return response;
        });
        auto acceptor = http::bind_loopback(context, 0);
        port = acceptor->local_endpoint().port();
        asio::co_spawn(context, http::accept_loop(std::move(*acceptor), std::move(router), {asio::make_strand(context)}), asio::detached);
        for (auto& thread : threads) thread = std::thread([this] { context.run(); });
    }

    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> busy{context.get_executor()};
    std::uint16_t port = 0;
    std::thread threads[2];
};

Server& server() {
    static Server* instance = new Server();  // lives until the process ends
    return *instance;
}

constexpr std::string_view kPrefaceAndSettings("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0\0\x04\0\0\0\0\0", 33);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string bytes = (data[0] & 1) != 0 ? std::string(kPrefaceAndSettings) : std::string();
    bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server().port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        // Read until the server closes, or gives nothing for a while (an HTTP/2 session stays open).
        pollfd readable{fd, POLLIN, 0};
        char buffer[65536];
        while (::poll(&readable, 1, 200) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }
    ::close(fd);
    return 0;
}
