#include <gtest/gtest.h>

#include <set>
#include <string>

#include "text/trim.hpp"
#include "text/utf8.hpp"
#include "text/uuid.hpp"

namespace morvel::text {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
    const struct { std::string_view in, out; } cases[] = {
        {"", ""},
        {"  a b \n", "a b"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},          // U+00A0 and U+3000
        {"\xE2\x80\xA8y\xC2\x85", "y"},          // U+2028 and U+0085
        {"\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},      // U+200B is not White_Space
        {" \t\r\n\v\f", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
    const struct { std::string_view in, out; } cases[] = {
        {"abc", "abc"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                     // truncated 3-byte sequence: one U+FFFD
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    // Each case also after ASCII runs of every length up to two words, and before one of nine bytes.
    for (const auto& c : cases) {
        for (std::size_t n = 0; n <= 17; ++n) {
            const std::string ascii(n, 'x');
            EXPECT_EQ(decode_utf8_lossy(ascii + std::string(c.in) + "123456789"), ascii + std::string(c.out) + "123456789") << n;
            EXPECT_EQ(is_valid_utf8(ascii + std::string(c.in)), c.in == c.out) << n;
        }
    }
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
    EXPECT_TRUE(is_valid_utf8("\xE2\x82\xAC"));
}

TEST(Utf8, CompletePrefixHoldsBackOnlyACutOffSequence) {
    EXPECT_EQ(complete_prefix_length("ab\xF0\x9F"), 2u);
    EXPECT_EQ(complete_prefix_length("ab\xF0\x9F\x98\x80"), 6u);
    EXPECT_EQ(complete_prefix_length("ab\xFF"), 3u);
    EXPECT_EQ(complete_prefix_length("ab\xE2\x28"), 4u);
}

TEST(Uuid, IsVersion4AndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = uuid_v4();
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace morvel::text
