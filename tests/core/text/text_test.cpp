/*
 * Table-driven checks of the text helpers: trimming, UTF-8 validation and lossy decoding, decimal
 * reading and UUID formatting. Each test compares returned values with literals and keeps no state
 * for another, so their order does not matter. Rows stream their input or prefix length into the
 * failure message, which is how a failing row is found.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/ascii.hpp"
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
            // The ASCII tail also ends a cut sequence: E2 82 followed by "1" must give one U+FFFD
            // and keep the "1".
            EXPECT_EQ(decode_utf8_lossy(ascii + std::string(c.in) + "123456789"), ascii + std::string(c.out) + "123456789") << n;
            // Lossy decoding changes only invalid input, so a row with equal sides is a valid one.
            // Without the tail, E2 82 is cut off by the end of the input.
            EXPECT_EQ(is_valid_utf8(ascii + std::string(c.in)), c.in == c.out) << n;
        }
    }
    // An overlong form of U+0000, which UTF-8 forbids.
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
    EXPECT_TRUE(is_valid_utf8("\xE2\x82\xAC"));
}

TEST(Ascii, PlainDecimalsAndTrimmedBlanks) {
    const struct {
        std::string_view text;
        std::size_t max_digits;
        std::optional<std::uint64_t> number;
    } decimals[] = {
        {"0", 1, 0},     {"7", 1, 7},     {"255", 3, 255},       {"1000", 3, std::nullopt}, {"", 3, std::nullopt},
        {"00", 3, std::nullopt}, {"012", 3, std::nullopt}, {"+1", 3, std::nullopt}, {"-1", 3, std::nullopt},
        {"1a", 3, std::nullopt}, {" 1", 3, std::nullopt}, {"999999999999999999", 18, 999999999999999999ULL},
    };
    for (const auto& c : decimals) EXPECT_EQ(read_plain_decimal(c.text, c.max_digits), c.number) << c.text;
    // Here a sign and leading zeros are accepted, and the bound applies to the value, not to the
    // digit count.
    EXPECT_EQ(read_decimal("+0065535", 65535), 65535u);
    EXPECT_EQ(read_decimal("65536", 65535), std::nullopt);
    EXPECT_EQ(read_decimal("+", 65535), std::nullopt);

    EXPECT_EQ(trim_blanks(" \t a b \t "), "a b");
    EXPECT_EQ(trim_blanks("\r\na\n"), "\r\na\n");
    EXPECT_EQ(trim_blanks_and_line_ends(" \r\n\ta b\r\n"), "a b");
    EXPECT_EQ(trim_blanks_and_line_ends(" \r\n"), "");
}

TEST(Uuid, RandomBitsWithVersion4AndItsVariant) {
    EXPECT_EQ(uuid_v4(0, 0), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(uuid_v4(~0ULL, ~0ULL), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    // Version and variant overwrite input bits: cdef becomes 4def, and fedc becomes bedc because
    // only the top two bits of f change.
    EXPECT_EQ(uuid_v4(0x0123456789abcdefULL, 0xfedcba9876543210ULL), "01234567-89ab-4def-bedc-ba9876543210");
}

}  // namespace
}  // namespace morvel::text
