#include "upstream/curl/driver.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <boost/asio/post.hpp>

#include "upstream/curl/library.hpp"
#include "upstream/upstream_log.hpp"

namespace morvel::upstream {

std::expected<std::shared_ptr<Driver>, std::string> Driver::create(const asio::any_io_executor& executor,
                                                                   std::shared_ptr<Roots> roots, long pooled) {
    CURLM* multi = curl().multi_init();
    if (!multi) return std::unexpected(std::string("cannot create the curl multi handle"));
    std::shared_ptr<Driver> driver(new Driver(executor, multi, std::move(roots), pooled));
    curl().multi_setopt(multi, CURLMOPT_MAXCONNECTS, pooled);
    curl().multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Driver::socket_callback);
    curl().multi_setopt(multi, CURLMOPT_SOCKETDATA, driver.get());
    curl().multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Driver::timer_callback);
    curl().multi_setopt(multi, CURLMOPT_TIMERDATA, driver.get());
    return driver;
}

Driver::Driver(const asio::any_io_executor& executor, CURLM* multi, std::shared_ptr<Roots> roots, long pooled)
    : executor_(executor), timer_(executor), multi_(multi),
      roots_(std::move(roots)),
      handles_(std::make_shared<HandlePool>(static_cast<std::size_t>(pooled))) {}

Driver::~Driver() {
    for (auto& [easy, transfer] : running_) {
        curl().multi_remove_handle(multi_, easy);
        end(transfer, CURLE_ABORTED_BY_CALLBACK);
    }
    running_.clear();
    // Closes the pooled connections; curl reports each socket as removed before it closes it.
    curl().multi_cleanup(multi_);
    for (auto& [socket, watch] : watches_) {
        if (watch->owned) continue;  // destroying the descriptor closes it
        watch->descriptor.release();
    }
}

int Driver::socket_callback(CURL*, curl_socket_t socket, int what, void* self, void*) {
    return static_cast<Driver*>(self)->watch(socket, what) ? 0 : -1;
}

int Driver::timer_callback(CURLM*, long timeout_ms, void* self) {
    Driver& driver = *static_cast<Driver*>(self);
    // Curl keeps one timer; each call replaces the one before. Zero is handled by `settle`, and a
    // later deadline by the timer already set, which waits on when it fires: curl moves its timer
    // on every transfer, and setting the system timer each time would cost a system call.
    driver.due_now_ = timeout_ms == 0;
    driver.deadline_.reset();
    if (timeout_ms <= 0) return 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    driver.deadline_ = deadline;
    if (!driver.timer_set_ || deadline < driver.timer_.expiry()) driver.set_timer(deadline);
    return 0;
}

void Driver::set_timer(std::chrono::steady_clock::time_point when) {
    timer_set_ = true;
    timer_.expires_at(when);
    timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        if (ec) return;  // replaced by an earlier one, or not needed any more
        const auto self = weak.lock();
        if (!self) return;
        self->timer_set_ = false;
        if (!self->deadline_) return;
        if (*self->deadline_ > std::chrono::steady_clock::now()) {
            self->set_timer(*self->deadline_);
            return;
        }
        self->deadline_.reset();
        self->act(CURL_SOCKET_TIMEOUT, 0);
    });
}

curl_socket_t Driver::open_socket(void* self, curlsocktype, curl_sockaddr* address) {
    Driver& driver = *static_cast<Driver*>(self);
    const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0) return CURL_SOCKET_BAD;
    // A watch still kept under this number is of a socket curl closed without saying so: forget it.
    if (const auto stale = driver.watches_.find(socket); stale != driver.watches_.end()) {
        stale->second->removed = true;
        stale->second->descriptor.release();
        driver.watches_.erase(stale);
    }
    auto watch = std::make_shared<Watch>(driver.executor_, socket, true);
    boost::system::error_code ec;
    watch->descriptor.assign(socket, ec);
    if (ec) {
        upstream_log().debug("upstream socket cannot be watched: {}", ec.message());
        ::close(socket);
        return CURL_SOCKET_BAD;
    }
    driver.watches_.emplace(socket, std::move(watch));
    return socket;
}

int Driver::close_socket(void* self, curl_socket_t socket) {
    Driver& driver = *static_cast<Driver*>(self);
    const auto found = driver.watches_.find(socket);
    if (found == driver.watches_.end()) return ::close(socket);
    found->second->removed = true;
    boost::system::error_code ec;
    found->second->descriptor.close(ec);  // cancels its waits
    driver.watches_.erase(found);
    return ec ? -1 : 0;
}

bool Driver::watch(curl_socket_t socket, int what) {
    auto found = watches_.find(socket);
    if (what == CURL_POLL_REMOVE) {
        if (found == watches_.end()) return true;
        Watch& watch = *found->second;
        watch.wanted = 0;
        if (watch.owned) {
            watch.descriptor.cancel();  // an idle connection is not waited on
            return true;
        }
        watch.removed = true;
        watch.descriptor.release();  // cancels its waits; curl closes the socket itself
        watches_.erase(found);
        return true;
    }
    if (found == watches_.end()) {
        auto watch = std::make_shared<Watch>(executor_, socket, false);
        boost::system::error_code ec;
        watch->descriptor.assign(socket, ec);
        if (ec) {
            upstream_log().debug("upstream socket cannot be watched: {}", ec.message());
            return false;
        }
        found = watches_.emplace(socket, std::move(watch)).first;
    }
    const std::shared_ptr<Watch>& watch = found->second;
    watch->wanted = what & (CURL_POLL_IN | CURL_POLL_OUT);
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading) wait(watch, false);
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) wait(watch, true);
    return true;
}

void Driver::wait(const std::shared_ptr<Watch>& watch, bool write) {
    (write ? watch->writing : watch->reading) = true;
    const auto kind = write ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read;
    watch->descriptor.async_wait(kind, [weak = weak_from_this(), watch, write](boost::system::error_code ec) {
        bool& waiting = write ? watch->writing : watch->reading;
        waiting = false;
        const int wanted = write ? CURL_POLL_OUT : CURL_POLL_IN;
        if (watch->removed || !(watch->wanted & wanted)) return;
        const auto self = weak.lock();
        if (!self) return;
        if (ec != asio::error::operation_aborted) {
            self->act(watch->socket, ec ? CURL_CSELECT_ERR : write ? CURL_CSELECT_OUT : CURL_CSELECT_IN);
        }
        // Curl may have changed what it wants, and started the next wait, while it acted; a wait
        // cancelled while its connection was idle starts over once curl wants the socket again.
        if (!watch->removed && (watch->wanted & wanted) && !waiting) self->wait(watch, write);
    });
}

void Driver::submit(Command command, const std::shared_ptr<Transfer>& transfer) {
    CURL* easy = transfer->easy();
    switch (command) {
        case Command::Add:
            curl().easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Driver::open_socket);
            curl().easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
            curl().easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Driver::close_socket);
            curl().easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
            if (curl().multi_add_handle(multi_, easy) != CURLM_OK) {
                end(transfer, CURLE_FAILED_INIT);
                return;
            }
            running_.emplace(easy, transfer);
            break;
        case Command::Resume:
            if (!running_.contains(easy)) return;
            curl().easy_pause(easy, CURLPAUSE_CONT);
            due_now_ = true;  // curl reports its timer only when it moves: run the transfer now
            break;
        case Command::Cancel:
            // Removing an unfinished HTTP/1.1 transfer closes its connection instead of
            // returning it to the pool.
            if (!running_.contains(easy)) return;
            curl().multi_remove_handle(multi_, easy);
            running_.erase(easy);
            break;
    }
    settle();
}

void Driver::act(curl_socket_t socket, int events) {
    int running = 0;
    curl().multi_socket_action(multi_, socket, events, &running);
    settle();
}

void Driver::settle() {
    // Curl asks from inside its own calls (resuming a transfer among them) to be called again at
    // once: that happens here for a few rounds, and then after whatever else waits for the worker.
    for (int round = 0;; ++round) {
        collect_finished();
        deliver_ready();
        if (!due_now_) break;
        due_now_ = false;
        if (round == 4) {
            asio::post(executor_, [weak = weak_from_this()] {
                if (const auto self = weak.lock()) self->act(CURL_SOCKET_TIMEOUT, 0);
            });
            return;
        }
        int running = 0;
        curl().multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    // With nothing to run the timer is not needed, and a pending wait would keep the io_context
    // from running out of work.
    if (running_.empty() && timer_set_) {
        timer_.cancel();
        timer_set_ = false;
        deadline_.reset();
    }
}

void Driver::collect_finished() {
    int left = 0;
    while (CURLMsg* message = curl().multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        const auto found = running_.find(easy);
        if (found == running_.end()) continue;
        const std::shared_ptr<Transfer> transfer = std::move(found->second);
        running_.erase(found);
        curl().multi_remove_handle(multi_, easy);
        end(transfer, result);
    }
}

void Driver::deliver_ready() {
    for (const auto& [easy, transfer] : running_) {
        bool resume = false;
        transfer->deliver(resume);
        while (resume) {  // resuming may hand over the bytes curl held back at once
            curl().easy_pause(easy, CURLPAUSE_CONT);
            due_now_ = true;  // as in `submit`
            resume = false;
            transfer->deliver(resume);
        }
    }
}

void Driver::end(const std::shared_ptr<Transfer>& transfer, CURLcode code) {
    transfer->finish(code);
    bool resume = false;  // nothing to resume once curl is done
    transfer->deliver(resume);
}

}  // namespace morvel::upstream
