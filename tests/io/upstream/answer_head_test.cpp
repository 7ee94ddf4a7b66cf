/*
 * Checks the two steps for an upstream's answer head: finding where it ends in the received bytes,
 * then rewriting it in strict form. Both accept sloppy line ends; no value means an unfinished
 * head for the first and an unusable one for the second.
 */
#include <gtest/gtest.h>

#include "upstream/answer_head.hpp"

namespace morvel::upstream {
namespace {

TEST(AnswerHead, LengthEndsAtTheBlankLineOfEitherLineEnd) {
    // The length includes the blank line: 15 + 2 for the status line, 4 + 2 for the field and 2
    // more make 25.
    EXPECT_EQ(answer_head_length("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"), 25u);
    EXPECT_EQ(answer_head_length("HTTP/1.1 200 OK\nA: b\n\nbody"), 22u);
    // The two line ends may be mixed: 17 bytes up to the first, then a lone line feed.
    EXPECT_EQ(answer_head_length("HTTP/1.1 200 OK\r\n\nbody"), 18u);
    EXPECT_EQ(answer_head_length("HTTP/1.1 200 OK\r\nA: b\r\n"), std::nullopt);
    EXPECT_EQ(answer_head_length(""), std::nullopt);
}

TEST(AnswerHead, ReadAsLenientlyAsCurlAndWrittenStrictly) {
    // A folded line joins its field with one space, and control characters turn into spaces that
    // are trimmed at the ends, so "x\x01y\x7fz\x02" becomes "x y z". With chunked coding the
    // length field goes. A dropped line takes its folded continuation with it, so "folded after"
    // does not end up in another field.
    const struct {
        std::string name, head;
        std::optional<std::string> strict;
    } cases[] = {
        {"strict already", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"},
        {"line feeds alone", "HTTP/1.0 404 Not Found\nA: b\n\n", "HTTP/1.0 404 Not Found\r\nA: b\r\n\r\n"},
        {"no reason phrase", "HTTP/1.1 200\r\nA: b\r\n\r\n", "HTTP/1.1 200 \r\nA: b\r\n\r\n"},
        {"folded value", "HTTP/1.1 200 OK\r\nA: one\r\n \t two \r\nB: c\r\n\r\n", "HTTP/1.1 200 OK\r\nA: one two\r\nB: c\r\n\r\n"},
        {"control characters", "HTTP/1.1 200 OK\r\nA: x\x01y\x7fz\x02\r\n\r\n", "HTTP/1.1 200 OK\r\nA: x y z\r\n\r\n"},
        {"folded into an empty value", "HTTP/1.1 200 OK\r\nA:\r\n b\r\n \x01\r\n\r\n", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"},
        {"length and coding", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nTransfer-Encoding: chunked\r\n\r\n",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"lines that are no fields", "HTTP/1.1 200 OK\r\nno colon\r\nbad name: x\r\n: empty\r\n folded after\r\nA: b\r\n\r\n",
         "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"},
        {"no status line", "garbage\r\n\r\n", std::nullopt},
        {"short status code", "HTTP/1.1 20\r\n\r\n", std::nullopt},
        {"long status code", "HTTP/1.1 2000\r\n\r\n", std::nullopt},
        {"nothing", "\r\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(strict_answer_head(c.head), c.strict) << c.name;
}

}  // namespace
}  // namespace morvel::upstream
