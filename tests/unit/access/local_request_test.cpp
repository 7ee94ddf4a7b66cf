/*
 * Tables for refusal(), which judges a request by its Host, its Origin and whether it is HTTP/1.0;
 * a result that tests false means accepted. One table varies the Host without an Origin, the other
 * varies the Origin under a good Host, so a failing row points to one rule.
 */
#include <gtest/gtest.h>

#include "access/local_request.hpp"

namespace morvel::access {
namespace {

using Opt = std::optional<std::string_view>;

TEST(LocalRequest, HostTable) {
    // Spaces, capitals and a final dot are deliberate: "other.lan" must still match the second
    // entry, and "proxy.internal:8080" the first in spite of its port.
    const auto rule = LocalRequestRule::from_allowed_hosts(" proxy.internal , Other.Lan. ");
    const struct { Opt host; bool http10; bool accepted; } cases[] = {
        {"127.0.0.1", false, true},
        {"127.0.0.1:3847", false, true},
        {"localhost:3847", false, true},
        {"LOCALHOST.", false, true},
        {"[::1]:3847", false, true},
        {"[::1]", false, true},
        {"proxy.internal:8080", false, true},
        {"other.lan", false, true},
        {"evil.example", false, false},
        {"127.0.0.1.evil.example", false, false},
        {"localhost.evil.example", false, false},
        {"127.0.0.1:", false, false},
        {"127.0.0.1:80x", false, false},
        {"[::1]x", false, false},
        {"", false, false},
        {std::nullopt, false, false},   // HTTP/1.1 without Host
        {std::nullopt, true, true},     // HTTP/1.0 may omit it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!refusal(rule, c.host, std::nullopt, c.http10), c.accepted) << c.host.value_or("<none>");
    }
}

TEST(LocalRequest, OriginTable) {
    // Built without a host list, so the accepted rows rest on loopback names alone.
    const LocalRequestRule rule;
    const struct { std::string_view origin; bool accepted; } cases[] = {
        {"http://localhost:5173", true},
        {"https://127.0.0.1", true},
        {"HTTP://[::1]:3000", true},
        {"https://evil.example", false},
        {"null", false},
        {"file://", false},
        {"http://localhost:5173/path", false},
        {"http://127.0.0.1.evil.example", false},
    };
    for (const auto& c : cases) {
        // "localhost" passes as a Host, which leaves the Origin to decide.
        EXPECT_EQ(!refusal(rule, "localhost", c.origin, false), c.accepted) << c.origin;
    }
}

}  // namespace
}  // namespace morvel::access
