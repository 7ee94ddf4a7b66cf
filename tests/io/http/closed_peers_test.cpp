/*
 * Watches the server end of loopback connections with ClosedPeers and counts the notices while the
 * client end sends, closes or resets. Notices arrive only while the io_context runs, so each test
 * acts on the client first and then runs the loop through `run_until`. A watch lasts as long as
 * the Entry that `add` returned.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "http/closed_peers.hpp"
#include "loopback_connection.hpp"

namespace morvel::http {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

// A loopback connection whose server side is watched; `notices` counts the calls.
struct Fixture : LoopbackConnection {
    int notices = 0;

    std::optional<ClosedPeers::Entry> watch() {
        // `use_service` gives the one ClosedPeers of this io_context, creating it on first use.
        // The callback keeps `this`, so the fixture must be declared before the entry and thus
        // outlive it.
        return asio::use_service<ClosedPeers>(io).add(io.get_executor(), server.native_handle(), [this] { ++notices; });
    }
    // Runs the io_context until `done` holds or `limit` has passed.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 2s) {
        // The loop runs in slices of at most 10 ms, so `done` and the deadline are looked at again
        // even when no event comes.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
        return done();
    }
};

TEST(ClosedPeers, DataDoesNotWakeItAndTheCloseIsNoticedOnce) {
    Fixture f;
    const auto entry = f.watch();
    ASSERT_TRUE(entry);
    asio::write(f.client, asio::buffer("next request", 12));
    // The 12 bytes stay unread on the server side, and having data to read must not count as a
    // close.
    EXPECT_FALSE(f.run_until([&] { return f.notices > 0; }, 100ms));
    f.client.shutdown(tcp::socket::shutdown_send);
    EXPECT_TRUE(f.run_until([&] { return f.notices > 0; }));
    // A condition that never holds keeps the loop running for the full 100 ms, time in which a
    // second notice would be counted.
    f.run_until([] { return false; }, 100ms);
    EXPECT_EQ(f.notices, 1);
}

TEST(ClosedPeers, APeerThatClosedBeforeIsNoticedAtOnce) {
    Fixture f;
    // The close comes before the watch, so the notice cannot depend on seeing the change happen.
    f.client.close();
    const auto entry = f.watch();
    EXPECT_TRUE(f.run_until([&] { return f.notices == 1; }));
}

TEST(ClosedPeers, AResetIsNoticed) {
    Fixture f;
    const auto entry = f.watch();
    f.client.set_option(asio::socket_base::linger(true, 0));
    f.client.close();  // with no linger time: a reset
    EXPECT_TRUE(f.run_until([&] { return f.notices == 1; }));
}

TEST(ClosedPeers, NothingIsCalledOnceTheEntryHasGone) {
    Fixture f;
    std::optional<ClosedPeers::Entry> first = f.watch();
    ClosedPeers& peers = asio::use_service<ClosedPeers>(f.io);
    tcp::socket second_client{f.io};
    second_client.connect(f.acceptor.local_endpoint());
    tcp::socket second_server = f.acceptor.accept();
    int second_notices = 0;
    const auto second = peers.add(f.io.get_executor(), second_server.native_handle(), [&] { ++second_notices; });
    // The entry goes before either client closes. The second watch shows that the loop did deliver
    // closes, so a count of 0 for the first is not just a loop that had not run.
    first.reset();
    f.client.close();
    second_client.close();
    EXPECT_TRUE(f.run_until([&] { return second_notices == 1; }));
    EXPECT_EQ(f.notices, 0);
}

}  // namespace
}  // namespace morvel::http
