#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/socket_write.hpp"
#include "loopback_connection.hpp"

namespace morvel::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

std::string pattern(std::size_t size, char first) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 23);
    return text;
}

// Far more than the send buffer takes at once, on a socket left blocking: the part sent at once must
// not wait for the reader, which runs on the same thread, and the rest must follow in order.
TEST(WriteAll, SendsWhatTheSocketDoesNotTakeAtOnceWhenTheReaderCatchesUp) {
    LoopbackConnection c;
    c.server.set_option(asio::socket_base::send_buffer_size(4096));
    const std::string head = pattern(1000, 'a'), body = pattern(3 * 1024 * 1024, 'A'), tail = "\r\n";
    boost::system::error_code written = asio::error::would_block;
    bool write_done = false;
    asio::co_spawn(c.io, [&]() -> asio::awaitable<void> {
        written = co_await write_all(c.server, std::array{asio::buffer(head), asio::buffer(body), asio::buffer(tail)});
        write_done = true;
    }, asio::detached);
    c.io.run_for(50ms);
    EXPECT_FALSE(write_done);  // the reader has not read yet

    std::string received(head.size() + body.size() + tail.size(), '\0');
    asio::co_spawn(c.io, [&]() -> asio::awaitable<void> {
        co_await asio::async_read(c.client, asio::buffer(received), asio::use_awaitable);
    }, asio::detached);
    c.io.run_for(10s);
    ASSERT_TRUE(write_done);
    EXPECT_FALSE(written) << written.message();
    EXPECT_TRUE(received == head + body + tail);
}

TEST(WriteAll, AConnectionTheReaderResetFailsWithoutASignal) {
    LoopbackConnection c;
    c.client.set_option(asio::socket_base::linger(true, 0));
    c.client.close();
    const std::string piece(64 * 1024, 'x');
    boost::system::error_code written;
    asio::co_spawn(c.io, [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 100 && !written; ++i) written = co_await write_all(c.server, asio::buffer(piece));
    }, asio::detached);
    c.io.run_for(5s);
    EXPECT_TRUE(written == asio::error::connection_reset || written == asio::error::broken_pipe) << written.message();
}

}  // namespace
}  // namespace morvel::http
