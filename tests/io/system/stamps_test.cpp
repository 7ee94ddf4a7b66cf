/*
 * Draws a hundred UUIDs and one time from system_stamps() and checks their form, uniqueness and
 * agreement with the system clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "system/stamps.hpp"

namespace morvel::system {
namespace {

TEST(SystemStamps, FreshVersion4UuidsAndTheClock) {
    const auto& stamps = system_stamps();
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = stamps.uuid();
        ASSERT_EQ(id.size(), 36u);
        // Position 14 holds the version digit and position 19 the variant, whose top bits 10 leave
        // 8, 9, a or b.
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const std::uint64_t seconds = stamps.seconds();
    EXPECT_GT(seconds, 1700000000u);
    // The second may turn between the two clock readings, hence the tolerance of one.
    EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(now.count()), 1.0);
}

}  // namespace
}  // namespace morvel::system
