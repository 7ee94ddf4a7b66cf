/*
 * Checks that `parse_port` reads a decimal port with an optional plus sign and gives 3847 for null
 * and for text it cannot take.
 */
#include <gtest/gtest.h>

#include "http/port.hpp"

namespace morvel::http {
namespace {

TEST(ParsePort, AcceptsOptionalPlusAndDigitsOnly) {
    // Leading zeros do not count against the range, so twelve digits can still mean 1. 65535 is
    // the last value that fits; 65536 and the twenty-digit number fall back and do not wrap.
    // Full-width digits are not digits here.
    const struct { const char* value; std::uint16_t port; } cases[] = {
        {"8080", 8080}, {"+8080", 8080}, {"08080", 8080}, {"0", 0}, {"65535", 65535}, {"000000000001", 1},
        {"-1", 3847}, {" 8080", 3847}, {"8080 ", 3847}, {"80a", 3847}, {"65536", 3847}, {"", 3847},
        {"+", 3847}, {"++80", 3847}, {"99999999999999999999", 3847}, {"８０", 3847},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_port(c.value), c.port) << '"' << c.value << '"';
    EXPECT_EQ(parse_port(nullptr), 3847);
}

}  // namespace
}  // namespace morvel::http
