#include "http/closed_peers.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <boost/system/system_error.hpp>

namespace morvel::http {

asio::execution_context::id ClosedPeers::id;

ClosedPeers::ClosedPeers(asio::execution_context& context)
    : asio::execution_context::service(context), set_fd_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (set_fd_ < 0) {
        throw boost::system::system_error(errno, boost::system::system_category(), "epoll_create1");
    }
}

ClosedPeers::~ClosedPeers() {
    if (set_fd_ >= 0) ::close(set_fd_);
}

std::optional<ClosedPeers::Entry> ClosedPeers::add(const asio::any_io_executor& executor, int fd,
                                                   std::function<void()> noticed) {
    if (!set_) set_.emplace(executor, std::exchange(set_fd_, -1));
    const std::uint64_t key = next_key_++;
    if (!watch(EPOLL_CTL_ADD, fd, key)) return std::nullopt;
    noticed_.emplace(key, std::move(noticed));
    wait();
    return Entry(*this, fd, key);
}

// Edge-triggered: each close or failure is reported once, and again after EPOLL_CTL_MOD. EPOLLERR
// and EPOLLHUP are always reported; a peer that has already closed is reported at once.
bool ClosedPeers::watch(int operation, int fd, std::uint64_t key) {
    epoll_event event{};
    event.events = EPOLLRDHUP | EPOLLET;
    event.data.u64 = key;
    return ::epoll_ctl(set_->native_handle(), operation, fd, &event) == 0;
}

void ClosedPeers::Entry::notice_again() const {
    if (!peers_) return;
    peers_->watch(EPOLL_CTL_MOD, fd_, key_);
    peers_->wait();
}

void ClosedPeers::wait() {
    if (waiting_) return;
    waiting_ = true;
    set_->async_wait(asio::posix::stream_descriptor::wait_read, [this](const boost::system::error_code& ec) {
        waiting_ = false;
        if (ec) return;  // closed at shutdown; the next connection would try again
        take_notices();
        if (!noticed_.empty()) wait();
    });
}

void ClosedPeers::take_notices() {
    std::array<epoll_event, 64> events;
    int count;
    do {
        count = ::epoll_wait(set_->native_handle(), events.data(), static_cast<int>(events.size()), 0);
        for (int i = 0; i < count; ++i) {
            const std::uint64_t key = events[i].data.u64;  // read out: the events are packed
            const auto found = noticed_.find(key);
            if (found == noticed_.end()) continue;  // its connection is over
            // A copy: the call may end the connection's entry.
            const std::function<void()> noticed = found->second;
            noticed();
        }
    } while (count == static_cast<int>(events.size()));
}

// The set goes here, while the services it uses still exist.
void ClosedPeers::shutdown() {
    noticed_.clear();
    set_.reset();
}

}  // namespace morvel::http
