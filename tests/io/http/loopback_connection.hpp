// A TCP connection on loopback with both ends on one io_context: the server's end is the one the
// code under test works on, the client's the one the test drives.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace morvel::http {

struct LoopbackConnection {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0}};
    boost::asio::ip::tcp::socket client{io};
    boost::asio::ip::tcp::socket server{io};

    LoopbackConnection() {
        client.connect(acceptor.local_endpoint());
        server = acceptor.accept();
    }
};

}  // namespace morvel::http
