/*
 * Checks how the port and the body limit are read from text, including the fallback each gives for
 * a null pointer or a value it does not accept.
 */
#include <gtest/gtest.h>

#include "http/body_limit.hpp"
#include "http/port.hpp"

namespace morvel::http {
namespace {

TEST(ParsePort, AcceptsOptionalPlusAndDigitsOnly) {
    // 65535 is the largest port; 65536 must give the fallback 3847 and not wrap round to 0. The
    // twenty nines exceed even 64 bits, and leading zeros do not count towards the size.
    const struct { const char* value; std::uint16_t port; } cases[] = {
        {"8080", 8080}, {"+8080", 8080}, {"08080", 8080}, {"0", 0}, {"65535", 65535}, {"000000000001", 1},
        {"-1", 3847}, {" 8080", 3847}, {"8080 ", 3847}, {"80a", 3847}, {"65536", 3847}, {"", 3847},
        {"+", 3847}, {"++80", 3847}, {"99999999999999999999", 3847}, {"８０", 3847},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_port(c.value), c.port) << '"' << c.value << '"';
    EXPECT_EQ(parse_port(nullptr), 3847);
}

// The body limit is read by the port's rules, within 1..2^31.
TEST(ParseBodyLimit, AcceptsOneToTwoToTheThirtyFirst) {
    // Unlike a port, 0 is refused here. 2147483648 is still accepted, while one more gives the
    // fallback 2097152.
    const struct { const char* value; std::size_t limit; } cases[] = {
        {"8388608", 8388608}, {"+1", 1}, {"0001", 1}, {"2147483648", 2147483648}, {"0", 2097152},
        {"2147483649", 2097152}, {"-5", 2097152}, {"8M", 2097152}, {" 8", 2097152}, {"", 2097152}, {"+", 2097152},
        {"99999999999999999999999", 2097152},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_body_limit(c.value), c.limit) << '"' << c.value << '"';
    EXPECT_EQ(parse_body_limit(nullptr), 2097152u);
}

}  // namespace
}  // namespace morvel::http
