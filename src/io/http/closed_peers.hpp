// Notices clients that close their connection, or whose connection fails, with no system call per
// request. Each connection's socket is added once to an epoll set of its io_context's own, for the
// peer's close and for errors only, so data arriving does not wake it; one wait on that set serves
// every connection of the io_context. (A wait on the socket itself would cost Asio an epoll_ctl
// for every request.)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

namespace morvel::http {

namespace asio = boost::asio;

// An io_context's set of watched connections. It is made with its io_context's other services (its
// descriptor is there from then on) and is then used only by the thread that runs the io_context,
// or by one strand of it: the one its connections are served on.
class ClosedPeers final : public asio::execution_context::service {
public:
    static asio::execution_context::id id;

    // Throws boost::system::system_error when the set cannot be made.
    explicit ClosedPeers(asio::execution_context& context);
    ~ClosedPeers() override;

    // A connection's place in the set; it is watched until the entry goes.
    class Entry {
    public:
        Entry(ClosedPeers& peers, int fd, std::uint64_t key) : peers_(&peers), fd_(fd), key_(key) {}
        Entry(Entry&& other) noexcept
            : peers_(std::exchange(other.peers_, nullptr)), fd_(other.fd_), key_(other.key_) {}
        Entry& operator=(Entry&&) = delete;
        ~Entry() {
            if (peers_) peers_->noticed_.erase(key_);
        }

        // Has a close or failure that was noticed before noticed again, at the io_context's pace:
        // once the handlers that are ready now have run.
        void notice_again() const;

    private:
        ClosedPeers* peers_;
        int fd_;
        std::uint64_t key_;
    };

    // Watches the socket `fd`, which belongs to `executor`'s io_context: `noticed` runs on that
    // io_context's thread once its peer has closed its side or the connection has failed (also when
    // that happened before). Nothing when the set cannot take it (no memory left); the connection
    // is then served without the notice. The socket must stay open while the entry
    // lives; closing it takes it out of the set.
    std::optional<Entry> add(const asio::any_io_executor& executor, int fd, std::function<void()> noticed);

private:
    bool watch(int operation, int fd, std::uint64_t key);
    void shutdown() override;
    void wait();
    void take_notices();

    int set_fd_;                                          // until the first connection
    std::optional<asio::posix::stream_descriptor> set_;  // from then on
    std::unordered_map<std::uint64_t, std::function<void()>> noticed_;
    std::uint64_t next_key_ = 0;
    bool waiting_ = false;
};

}  // namespace morvel::http
