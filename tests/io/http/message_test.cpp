/*
 * Checks that header names compare without regard to letter case and that a lookup returns the
 * first matching field.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "http/message.hpp"

namespace morvel::http {
namespace {

TEST(Headers, NamesMatchWhateverTheLetterCaseButOnlyLettersFoldCase) {
    struct Case {
        std::string_view a, b;
        bool same;
    };
    // '@' (0x40) and '`' (0x60) differ only in bit 0x20, just as 'A' and 'a' do, so a comparison
    // that merely masks that bit would wrongly match them.
    const Case cases[] = {
        {"content-type", "Content-Type", true},
        {"CONTENT-TYPE", "content-type", true},
        {"x-key-2", "X-KEY-2", true},
        {"", "", true},
        {"content-type", "content-typ", false},
        {"content-type", "content-tyqe", false},
        // Bytes that differ only in the case bit but are not letters.
        {"a@b", "a`b", false},
        {"a[b", "a{b", false},
        {"a-b", "a\rb", false},
        {"a^b", "a~b", false},
    };
    // Both orders are tried, since the comparison must be symmetric.
    for (const auto& c : cases) {
        EXPECT_EQ(same_field_name(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(same_field_name(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

TEST(Headers, FindGivesTheFirstValueOfAName) {
    Headers headers;
    headers.add("Host", "127.0.0.1");
    headers.add("Content-Type", "application/json");
    headers.add("content-type", "text/plain");
    // The later "content-type" field is kept out by order, not by its different spelling.
    EXPECT_EQ(headers.find("content-type"), "application/json");
    EXPECT_EQ(headers.find("HOST"), "127.0.0.1");
    EXPECT_EQ(headers.find("origin"), std::nullopt);
}

}  // namespace
}  // namespace morvel::http
