/*
 * Binds real loopback acceptors and checks the address, the option on accepted sockets and the
 * error for a taken port.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/server.hpp"

namespace morvel::http {
namespace {

using tcp = boost::asio::ip::tcp;

TEST(BindLoopback, AcceptedConnectionsSendAtOnce) {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    auto acceptor = bind_loopback(io, 0);
    ASSERT_TRUE(acceptor) << acceptor.error();
    EXPECT_EQ(acceptor->local_endpoint().address().to_string(), "127.0.0.1");

    tcp::socket client(io);
    client.connect(acceptor->local_endpoint());
    tcp::socket accepted = acceptor->accept();
    tcp::no_delay no_delay;
    // The test accepts with a plain `accept` and sets nothing itself, so the option must come from
    // how the acceptor was set up.
    accepted.get_option(no_delay);
    EXPECT_TRUE(no_delay.value());
}

TEST(BindLoopback, APortInUseIsReported) {
    boost::asio::io_context io;
    auto first = bind_loopback(io, 0);
    ASSERT_TRUE(first) << first.error();
    // `first` is still open here and holds the port.
    const auto second = bind_loopback(io, first->local_endpoint().port());
    ASSERT_FALSE(second);
    EXPECT_FALSE(second.error().empty());
}

}  // namespace
}  // namespace morvel::http
