// The state every handler receives: the catalogue behind the one readers-writer lock, and the one
// shared upstream client. Copies share both.
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "config/catalogue.hpp"
#include "service/rw_lock.hpp"
#include "upstream/client.hpp"

namespace morvel::service {

class SharedCatalogue {
public:
    explicit SharedCatalogue(config::EndpointCatalogue catalogue) : catalogue_(std::move(catalogue)) {}

    // Read access: many at once. Releases on destruction.
    class ReadGuard {
    public:
        explicit ReadGuard(SharedCatalogue& owner) : owner_(&owner) {}
        ReadGuard(ReadGuard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        ReadGuard& operator=(ReadGuard&&) = delete;
        ~ReadGuard() { release(); }
        void release() {
            if (owner_) std::exchange(owner_, nullptr)->lock_.unlock_shared();
        }
        const config::EndpointCatalogue& operator*() const { return owner_->catalogue_; }
        const config::EndpointCatalogue* operator->() const { return &owner_->catalogue_; }

    private:
        SharedCatalogue* owner_;
    };

    // Exclusive access, for replacing the catalogue whole. Releases on destruction.
    class WriteGuard {
    public:
        explicit WriteGuard(SharedCatalogue& owner) : owner_(&owner) {}
        WriteGuard(WriteGuard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        WriteGuard& operator=(WriteGuard&&) = delete;
        ~WriteGuard() {
            if (owner_) owner_->lock_.unlock();
        }
        void replace(config::EndpointCatalogue catalogue) { owner_->catalogue_ = std::move(catalogue); }

    private:
        SharedCatalogue* owner_;
    };

    asio::awaitable<ReadGuard> read() {
        co_await lock_.lock_shared();
        co_return ReadGuard(*this);
    }
    // Read access without waiting, when nobody writes or waits to: the path of nearly every
    // request, which then costs no coroutine. Nothing when the caller has to wait with read().
    std::optional<ReadGuard> try_read() {
        if (!lock_.try_lock_shared()) return std::nullopt;
        return std::optional<ReadGuard>(std::in_place, *this);
    }
    asio::awaitable<WriteGuard> write() {
        co_await lock_.lock();
        co_return WriteGuard(*this);
    }

private:
    RwLock lock_;
    config::EndpointCatalogue catalogue_;
};

struct ProxyState {
    std::shared_ptr<SharedCatalogue> catalogue;
    std::shared_ptr<upstream::Client> client;
};

}  // namespace morvel::service
