#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "upstream/curl/library.hpp"
#include "upstream/curl/handles.hpp"

namespace morvel::upstream {
namespace {

// Handles come back to be used again, but no more of them are kept than the pool's bound, and a
// handle that outlives its pool is freed rather than returned.
TEST(HandlePool, KeepsReturnedHandlesUpToItsBound) {
    ASSERT_TRUE(load_curl());  // the client makes pools only once libcurl is loaded
    auto pool = std::make_shared<HandlePool>(2);
    std::set<CURL*> returned;
    {
        std::vector<HandlePool::Handle> taken;
        for (int i = 0; i < 3; ++i) taken.push_back(pool->take());
        for (const auto& handle : taken) {
            ASSERT_NE(handle, nullptr);
            returned.insert(handle.get());
        }
    }
    const auto first = pool->take();
    const auto second = pool->take();
    EXPECT_TRUE(returned.contains(first.get()));
    EXPECT_TRUE(returned.contains(second.get()));
    EXPECT_NE(first.get(), second.get());
    pool.reset();  // the handles still taken are freed as they go (a leak would fail the sanitizer)
}

}  // namespace
}  // namespace morvel::upstream
