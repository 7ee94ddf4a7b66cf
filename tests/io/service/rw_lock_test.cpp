#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/strand.hpp>

#include "service/rw_lock.hpp"

namespace morvel::service {
namespace {

namespace asio = boost::asio;

// Runs a scenario on one thread; each task logs what it got and holds the lock until released. A
// task given a connected `cancel` slot logs "<name> gave up" when its wait is cancelled.
struct Fixture {
    asio::io_context io;
    RwLock lock;
    std::vector<std::string> log;

    void spawn(std::string name, bool writer, asio::cancellation_slot cancel = {}) {
        asio::co_spawn(io, [this, name, writer]() -> asio::awaitable<void> {
            try {
                if (writer) co_await lock.lock(); else co_await lock.lock_shared();
                log.push_back(name);
            } catch (const boost::system::system_error&) {
                log.push_back(name + " gave up");
            }
        }, asio::bind_cancellation_slot(cancel, asio::detached));
    }
    void settle() { io.restart(); io.poll(); }
};

TEST(RwLock, ReadersShare) {
    Fixture f;
    f.spawn("r1", false);
    f.spawn("r2", false);
    f.settle();
    EXPECT_EQ(f.log, (std::vector<std::string>{"r1", "r2"}));
}

TEST(RwLock, WriterWaitsForReadersAndHoldsBackLaterReaders) {
    Fixture f;
    f.spawn("r1", false);
    f.spawn("w", true);
    f.spawn("r2", false);
    f.settle();
    EXPECT_EQ(f.log, (std::vector<std::string>{"r1"}));
    f.lock.unlock_shared();  // r1 done: the writer goes first
    f.settle();
    EXPECT_EQ(f.log, (std::vector<std::string>{"r1", "w"}));
    f.lock.unlock();
    f.settle();
    EXPECT_EQ(f.log, (std::vector<std::string>{"r1", "w", "r2"}));
}

// Taking the read side without waiting keeps the arrival order: not while a writer holds the
// lock, nor while one waits behind readers.
TEST(RwLock, TryLockSharedOnlyWhereNoWriterHoldsOrWaits) {
    Fixture f;
    EXPECT_TRUE(f.lock.try_lock_shared());
    f.spawn("r", false);
    f.settle();
    f.spawn("w", true);
    f.settle();
    EXPECT_EQ(f.log, (std::vector<std::string>{"r"}));
    EXPECT_FALSE(f.lock.try_lock_shared());  // the writer waits
    f.lock.unlock_shared();
    f.lock.unlock_shared();
    f.settle();
    EXPECT_EQ(f.log, (std::vector<std::string>{"r", "w"}));
    EXPECT_FALSE(f.lock.try_lock_shared());  // the writer holds it
    f.lock.unlock();
    EXPECT_TRUE(f.lock.try_lock_shared());
    f.lock.unlock_shared();
}

// Readers that take the lock without waiting where they can, on two threads, and a writer among
// them: no reader is ever inside while the writer is, and everyone gets through.
TEST(RwLock, ReadersOnTwoThreadsAndAWriterNeverOverlap) {
    RwLock lock;
    std::atomic<int> reading{0}, overlaps{0}, done{0};
    std::atomic<bool> writing{false};
    const auto yield = []() -> asio::awaitable<void> {
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    };
    const auto reader = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 20000; ++i) {
            if (!lock.try_lock_shared()) co_await lock.lock_shared();
            ++reading;
            if (writing) ++overlaps;
            --reading;
            lock.unlock_shared();
            if (i % 16 == 0) co_await yield();
        }
        ++done;
    };
    const auto writer = [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 2000; ++i) {
            co_await lock.lock();
            writing = true;
            if (reading != 0) ++overlaps;
            writing = false;
            lock.unlock();
            co_await yield();
        }
        ++done;
    };
    asio::io_context first, second;
    asio::co_spawn(first, reader(), asio::detached);
    asio::co_spawn(first, reader(), asio::detached);
    asio::co_spawn(second, reader(), asio::detached);
    asio::co_spawn(second, writer(), asio::detached);
    std::thread other([&] { second.run(); });
    first.run();
    other.join();
    EXPECT_EQ(done, 4);
    EXPECT_EQ(overlaps, 0);
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
}

TEST(RwLock, CancelledWaiterLeavesTheLockUsable) {
    Fixture f;
    f.spawn("r1", false);
    asio::cancellation_signal cancel;
    f.spawn("w", true, cancel.slot());
    f.spawn("r2", false);  // queued behind the writer
    f.settle();
    EXPECT_EQ(f.log, (std::vector<std::string>{"r1"}));
    cancel.emit(asio::cancellation_type::terminal);  // the writer gives up: r2 gets in
    f.settle();
    EXPECT_EQ(f.log, (std::vector<std::string>{"r1", "w gave up", "r2"}));
    f.lock.unlock_shared();
    f.lock.unlock_shared();
    f.spawn("w2", true);
    f.settle();
    EXPECT_EQ(f.log.back(), "w2");
}

// A client that goes away while its request waits behind a reload cancels a waiter in the middle of
// the queue: the others keep their places, and the lock goes on.
TEST(RwLock, CancelledWaiterAmongOthersLeavesTheRestInOrder) {
    Fixture f;
    f.spawn("w1", true);
    f.settle();
    f.spawn("r1", false);
    asio::cancellation_signal cancel;
    f.spawn("r2", false, cancel.slot());
    f.spawn("w2", true);
    f.spawn("r3", false);
    f.settle();
    cancel.emit(asio::cancellation_type::terminal);
    f.settle();
    EXPECT_EQ(f.log, (std::vector<std::string>{"w1", "r2 gave up"}));
    f.lock.unlock();  // w1 done: r1 gets in, then w2 waits for it
    f.settle();
    EXPECT_EQ(f.log, (std::vector<std::string>{"w1", "r2 gave up", "r1"}));
    f.lock.unlock_shared();
    f.settle();
    f.lock.unlock();
    f.settle();
    EXPECT_EQ(f.log, (std::vector<std::string>{"w1", "r2 gave up", "r1", "w2", "r3"}));
    f.lock.unlock_shared();
}

TEST(RwLock, WaiterOnAStrandKeepsItsExecutorReferences) {
    // A strand behind any_io_executor is shared and reference-counted: a waiter that dropped a
    // reference it does not own would free the strand while `strand` still holds it.
    asio::io_context io;
    RwLock lock;
    const asio::any_io_executor strand = asio::make_strand(io);
    bool written = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { co_await lock.lock_shared(); }, asio::detached);
    asio::co_spawn(strand, [&]() -> asio::awaitable<void> {
        co_await lock.lock();
        written = true;
        lock.unlock();
    }, asio::detached);
    io.poll();
    EXPECT_FALSE(written);
    lock.unlock_shared();
    io.restart();
    io.run();
    EXPECT_TRUE(written);
    EXPECT_TRUE(asio::any_io_executor(strand) == strand);
}

}  // namespace
}  // namespace morvel::service
