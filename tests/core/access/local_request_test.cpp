/*
 * Checks by table which Host and Origin values the local-request rule lets through, and which
 * authority a request is taken to name. Accepted and refused values sit side by side, so a
 * loosened match shows up as a failing row. named_authority picks the name from the request target
 * and the Host values, and refusal then judges such a name.
 */
#include <gtest/gtest.h>

#include "access/local_request.hpp"

namespace morvel::access {
namespace {

using Opt = std::optional<std::string_view>;

TEST(LocalRequest, HostTable) {
    // Spaces, capitals and the trailing dot are there on purpose: "Other.Lan. " must still admit
    // "other.lan", and "proxy.internal" must admit any valid port, as in "proxy.internal:8080".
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
        // refusal converts to true when it refuses, so its negation is compared with the accepted
        // column.
        EXPECT_EQ(!refusal(rule, c.host, std::nullopt, c.http10), c.accepted) << c.host.value_or("<none>");
    }
}

TEST(LocalRequest, OriginTable) {
    // The rule has no configured hosts and the Host is always "localhost", so the Origin alone
    // decides each row.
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
        EXPECT_EQ(!refusal(rule, "localhost", c.origin, false), c.accepted) << c.origin;
    }
}

TEST(LocalRequest, NamedAuthorityTable) {
    using Named = std::expected<Opt, std::string>;
    // More than one Host value is an error even when the values are equal or the target itself
    // names a host. With at most one, an absolute target wins over Host.
    const Named two_hosts = std::unexpected("Bad Request: the request names more than one host");
    const struct { std::string_view target; std::vector<std::string_view> hosts; Named named; } cases[] = {
        {"/health", {"127.0.0.1"}, Opt("127.0.0.1")},
        {"/health", {}, Opt()},
        {"/health", {"127.0.0.1", "127.0.0.1"}, two_hosts},
        {"http://evil.example/health", {"127.0.0.1"}, Opt("evil.example")},
        {"http://127.0.0.1:3847", {"evil.example"}, Opt("127.0.0.1:3847")},
        {"HTTPS://[::1]:3847/x?y=1", {}, Opt("[::1]:3847")},
        {"http://evil.example?next=/health", {"127.0.0.1"}, Opt("evil.example")},
        {"http://user@127.0.0.1/health", {}, Opt("user@127.0.0.1")},
        {"http://evil.example/", {"127.0.0.1", "localhost"}, two_hosts},
        {"/redirect?to=http://evil.example/", {"127.0.0.1"}, Opt("127.0.0.1")},
        {"*", {"localhost"}, Opt("localhost")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(named_authority(c.target, c.hosts), c.named) << c.target;
    }
    // A user name before the host is no loopback host.
    EXPECT_TRUE(refusal(LocalRequestRule{}, "user@127.0.0.1", std::nullopt, false));
}

}  // namespace
}  // namespace morvel::access
