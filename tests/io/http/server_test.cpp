/*
 * Checks over real loopback sockets how a listening socket is opened and how accepted connections
 * are spread over workers. The two plain tests call bind_loopback with an io_context that is not
 * run, since they use only blocking calls. The fixture starts accept_loop on the first of two
 * running contexts, and its route compares the executor it runs on with that of the first to name
 * the worker. The client side stays on the test's own thread and context, so it takes no part in
 * the count.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

#include "http/server.hpp"

namespace morvel::http {
namespace {

using tcp = boost::asio::ip::tcp;

TEST(BindLoopback, AcceptedConnectionsSendAtOnce) {
    boost::asio::io_context io;
    // Port 0 lets the system pick a free port, which the test reads back through local_endpoint.
    auto acceptor = bind_loopback(io, 0);
    ASSERT_TRUE(acceptor) << acceptor.error();
    EXPECT_EQ(acceptor->local_endpoint().address().to_string(), "127.0.0.1");

    tcp::socket client(io);
    // The kernel completes the handshake into the listen backlog, so this blocking connect returns
    // before accept is called and one thread can play both ends.
    client.connect(acceptor->local_endpoint());
    tcp::socket accepted = acceptor->accept();
    tcp::no_delay no_delay;
    // Nothing in this test sets the option, so a true value has to come with the accepted socket.
    accepted.get_option(no_delay);
    EXPECT_TRUE(no_delay.value());
}

TEST(BindLoopback, APortInUseIsReported) {
    boost::asio::io_context io;
    auto first = bind_loopback(io, 0);
    ASSERT_TRUE(first) << first.error();
    // `first` is still in scope and listening, which keeps the port taken during this call.
    const auto second = bind_loopback(io, first->local_endpoint().port());
    ASSERT_FALSE(second);
    EXPECT_FALSE(second.error().empty());
}

// Two workers, each an io_context run by its own thread, the first also accepting; the route
// answers with the name of the worker that serves it.
class TwoWorkers : public ::testing::Test {
protected:
    TwoWorkers() {
        auto router = std::make_shared<Router>();
        router->add("GET", "/where", BodyRule::Bytes, [this](Request) -> boost::asio::awaitable<Response> {
            const auto executor = co_await boost::asio::this_coro::executor;
            // The coroutine's executor is type-erased, so the context's executor is wrapped in the
            // same type before the two are compared.
            co_return Response::text(200, executor == boost::asio::any_io_executor(first.get_executor()) ? "1" : "2");
        });
        auto acceptor = bind_loopback(first, 0);
        // Read before the acceptor is moved into accept_loop below; a moved-from acceptor has no
        // endpoint to ask for.
        port = acceptor->local_endpoint().port();
        boost::asio::co_spawn(first, accept_loop(std::move(*acceptor), std::move(router),
                                                 {first.get_executor(), second.get_executor()}),
                              boost::asio::detached);
        // co_spawn above only queued the accept loop; it starts running on this thread.
        threads.emplace_back([this] { first.run(); });
        threads.emplace_back([this] { second.run(); });
    }
    // The work guards still hold both contexts here, so run() returns only because of these stops;
    // without them the joins would wait forever.
    ~TwoWorkers() override {
        first.stop();
        second.stop();
    }

    // Opens a connection and asks which worker serves it; the connection stays open.
    std::string ask(tcp::socket& client) {
        client.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
        const std::string request = "GET /where HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        boost::asio::write(client, boost::asio::buffer(request));
        std::string answer;
        // Reading one byte at a time stops exactly at the blank line, so the body's digit is still
        // in the socket for the read after the loop.
        char byte;
        while (!answer.ends_with("\r\n\r\n") && boost::asio::read(client, boost::asio::buffer(&byte, 1)) == 1) answer += byte;
        boost::asio::read(client, boost::asio::buffer(&byte, 1));  // the body: one digit
        return std::string(1, byte);
    }

    boost::asio::io_context first{1};
    boost::asio::io_context second{1};
    // Keeps run() from returning while its context is idle, as the second one is until a
    // connection is handed to it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> first_busy{first.get_executor()};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> second_busy{second.get_executor()};
    std::uint16_t port = 0;
    // Declared last and so destroyed first: the threads are joined before the guards and contexts
    // they use go away.
    std::vector<std::jthread> threads;
};

TEST_F(TwoWorkers, TheAcceptingWorkerKeepsConnectionsWhileItServesNoneThenTheyGoInTurn) {
    boost::asio::io_context io;
    for (int i = 0; i < 4; ++i) {
        tcp::socket client(io);
        EXPECT_EQ(ask(client), "1") << "connection " << i;
        client.close();
        // Without the pause the next connection could arrive while the closed one still counts,
        // and go to the other worker.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the worker sees the close
    }
    std::vector<tcp::socket> held;
    std::vector<std::string> workers;
    // Each socket stays open in `held`, so the second connection finds the first worker busy and
    // goes to "2", and the third comes round to "1".
    for (int i = 0; i < 3; ++i) workers.push_back(ask(held.emplace_back(io)));
    EXPECT_EQ(workers, (std::vector<std::string>{"1", "2", "1"}));
}

}  // namespace
}  // namespace morvel::http
