/*
 * Checks how upstream addresses are parsed, printed in normal form and split into what a plain
 * HTTP connection needs. There are two ways to read an address: a parser of its own for a narrow
 * simple form, and libcurl for the rest. The tests hold the two to identical results wherever the
 * simple one accepts. They also cover the remembered results, the clean-up of stray white space
 * and the resolving of redirect targets.
 */
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "upstream/address/url.hpp"
#include "upstream/curl/url.hpp"

namespace morvel::upstream {
namespace {

TEST(UpstreamUrlTest, PrintsUrlsInNormalForm) {
    // Fresh, then remembered (the second and third pass answer from memory), the same outcome.
    for (int pass = 0; pass < 3; ++pass) {
        // Brings both sources to one type: remembered_url gives something that tests false on
        // failure and is otherwise dereferenced and copied here.
        const auto parse = [&](std::string_view text) -> std::optional<ParsedUrl> {
            if (pass == 0) return parse_url(text);
            const auto parsed = remembered_url(text);
            return parsed ? std::optional<ParsedUrl>(*parsed) : std::nullopt;
        };
        EXPECT_EQ(parse("http://localhost")->text, "http://localhost/");
        // The scheme's default port is dropped, while the address above it gains the path "/".
        EXPECT_EQ(parse("https://example.com:443/v1")->text, "https://example.com/v1");
        EXPECT_EQ(parse("http://127.0.0.1:1/v1/chat/completions")->text, "http://127.0.0.1:1/v1/chat/completions");
        EXPECT_TRUE(parse("http://localhost")->usable);
        // Two kinds of refusal: an address with an unsupported scheme still parses but is not
        // usable, and one without a scheme yields no value at all.
        EXPECT_FALSE(parse("ftp://localhost/x")->usable);
        EXPECT_FALSE(parse("localhost/v1"));
    }
}

// The simple form is read without libcurl, exactly as curl's parser reads it; anything else, which
// curl would rewrite, refuse or read in ways of its own, is left to curl.
TEST(UpstreamUrlTest, SimpleFormIsReadAsCurlReadsIt) {
    const struct {
        std::string url;
        bool simple;
    } cases[] = {
        {"http://127.0.0.1:8080/v1/chat/completions", true},
        {"http://localhost", true},
        {"http://LocalHost:80/a/b?q=1&r=a:b@c", true},
        {"http://host-1.Example.com:65535/x//y/?z?w/", true},
        {"http://a/~u/(x)*+,;=!$'", true},
        {"http://h:8080?q=1", true},
        {"http://0.0.0.0/", true},
        {"http://255.255.255.255:1", true},
        {"http://127.1/", false},
        {"http://0x7f.0.0.1/", false},
        {"http://256.0.0.1/", false},
        {"http://01.2.3.4/", false},
        {"http://1.2.3.4.5/", false},
        {"http://[::1]:8080/v1", false},
        {"http://user:pw@h/", false},
        {"http://h:080/", false},
        {"http://h:0/", false},
        {"http://h:65536/", false},
        {"http://h:/x", false},
        {"http://h/a/../b", false},
        {"http://h/./b", false},
        {"http://h/a/..", false},
        {"http://h/a%20b", false},
        {"http://h/a b", false},
        {"http://h/x#frag", false},
        {"http://h/x?", false},
        {"http://h/x|y", false},
        {"HTTP://h/", false},
        {"https://h/", false},
        {"http://h./", false},
        {"http://-h/", false},
        {"http://h_1/", false},
        {"http://ex\xc3\xa4mple/", false},
        {"http://h/\xc3\xa4", false},
        {"http://h\\x", false},
        {"http:/h/", false},
        {"http://", false},
    };
    for (const auto& c : cases) {
        const auto simple = parse_simple_url(c.url);
        EXPECT_EQ(simple.has_value(), c.simple) << c.url;
        // For a declined address there is nothing to compare; what curl makes of it is not checked
        // here.
        if (!simple) continue;
        const auto by_curl = parse_url_with_curl(c.url);
        ASSERT_TRUE(by_curl) << c.url;
        EXPECT_EQ(simple->text, by_curl->text) << c.url;
        EXPECT_EQ(simple->origin, by_curl->origin) << c.url;
        // Covers the remaining members as well; text and origin are compared on their own first so
        // that a mismatch there prints both values.
        EXPECT_TRUE(*simple == *by_curl) << c.url;
    }
}

TEST(UpstreamUrlTest, PlainHttpAddressesNameTheirTarget) {
    const struct {
        std::string url;
        std::optional<PlainTarget> plain;
        std::string origin;
    } cases[] = {
        {"http://LocalHost:8080/a/b?q=1#frag", PlainTarget{"LocalHost", "8080", "LocalHost:8080", "/a/b?q=1"},
         "http://localhost:8080"},
        {"http://[::1]/v1", PlainTarget{"::1", "80", "[::1]", "/v1"}, "http://[::1]:80"},
        {"http://127.0.0.1:80", PlainTarget{"127.0.0.1", "80", "127.0.0.1", "/"}, "http://127.0.0.1:80"},
        {"https://example.com/v1", std::nullopt, "https://example.com:443"},
        {"http://user:pw@example.com/v1", std::nullopt, "http://example.com:80"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_url(c.url);
        ASSERT_TRUE(parsed && parsed->usable) << c.url;
        EXPECT_EQ(parsed->origin, c.origin) << c.url;
        // An assertion, because the lines below dereference parsed->plain whenever the case
        // expects one.
        ASSERT_EQ(parsed->plain.has_value(), c.plain.has_value()) << c.url;
        if (!c.plain) continue;
        EXPECT_EQ(parsed->plain->host, c.plain->host) << c.url;
        EXPECT_EQ(parsed->plain->port, c.plain->port) << c.url;
        EXPECT_EQ(parsed->plain->host_field, c.plain->host_field) << c.url;
        EXPECT_EQ(parsed->plain->target, c.plain->target) << c.url;
    }
    // As the URL standard reads addresses: no C0 controls or spaces at either end, no tabs or line
    // breaks anywhere.
    for (const char* written : {" http://h:1/v1 ", "\thttp://h:1/v1\n", "http://h:1/v\n1", "http://h:\t1/v1\r",
                                "\x01 http://h:1/v1\x1f"}) {
        const auto parsed = parse_url(written);
        ASSERT_TRUE(parsed && parsed->plain) << written;
        EXPECT_EQ(parsed->text, "http://h:1/v1") << written;
    }
    // The space inside the path is escaped, whereas the leading space and the line break are
    // removed.
    EXPECT_EQ(parse_url(" https://h/a b\n")->text, "https://h/a%20b");
    // The target is resolved against the directory "/x/", so ".." leads to the root, and the
    // base's query is dropped.
    EXPECT_EQ(redirect_target("http://a:1/x/y?z", "../w"), "http://a:1/w");
    // An absolute target replaces the base altogether and is brought to normal form too.
    EXPECT_EQ(redirect_target("http://a:1/x", "https://b/c d"), "https://b/c%20d");
}

}  // namespace
}  // namespace morvel::upstream
