// Curl easy handles kept for the next transfer: creating a handle and freeing it again for every
// request costs more than resetting one, which also keeps the buffers it has grown.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <curl/curl.h>

namespace morvel::upstream {

class HandlePool : public std::enable_shared_from_this<HandlePool> {
public:
    // Puts a handle back into its pool, reset, or frees it when the pool is full or gone.
    struct Return {
        std::weak_ptr<HandlePool> pool;
        void operator()(CURL* easy) const;
    };
    using Handle = std::unique_ptr<CURL, Return>;

    // A pool that keeps at most `kept` handles.
    explicit HandlePool(std::size_t kept) : kept_(kept) {}
    ~HandlePool();
    HandlePool(const HandlePool&) = delete;
    HandlePool& operator=(const HandlePool&) = delete;

    // A handle with every option at its default; empty when curl cannot make one. The pool is its
    // driver's, and like it used by the worker's thread alone.
    Handle take();

private:
    void give_back(CURL* easy);

    const std::size_t kept_;
    std::vector<CURL*> spare_;
};

}  // namespace morvel::upstream
