/*
 * Checks three functions that work on the head of an HTTP answer given as text.
 * `answer_head_length` finds where the head ends, `read_lenient_answer_head` accepts loosely
 * written heads and yields both a rewritten strict text and the fields, and
 * `read_plain_answer_head` takes only a narrow, regular shape and gives nothing for the rest. The
 * tests pass in literal heads and compare the results, so they need no socket and share no state.
 */
#include <gtest/gtest.h>

#include "upstream/plain/answer_head.hpp"

namespace morvel::upstream {
namespace {

TEST(AnswerHead, LengthEndsAtTheBlankLineOfEitherLineEnd) {
    // The length includes the blank line and stops before the body: 15 bytes of status line, 2 of
    // line end, 4 of field, 2 of line end and 2 of blank line make 25.
    EXPECT_EQ(answer_head_length("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"), 25u);
    EXPECT_EQ(answer_head_length("HTTP/1.1 200 OK\nA: b\n\nbody"), 22u);
    // Line ends may be mixed: a lone line feed right after a CRLF also counts as the blank line,
    // so 15 + 2 + 1 gives 18.
    EXPECT_EQ(answer_head_length("HTTP/1.1 200 OK\r\n\nbody"), 18u);
    // A single line end after the last field leaves the head unfinished, so there is no length
    // yet.
    EXPECT_EQ(answer_head_length("HTTP/1.1 200 OK\r\nA: b\r\n"), std::nullopt);
    EXPECT_EQ(answer_head_length(""), std::nullopt);
}

TEST(AnswerHead, ReadAsLenientlyAsCurlAndWrittenStrictly) {
    // `strict` is the exact rewritten head, or nullopt where the head must be refused. A fold and
    // the blanks around it shrink to one space, control characters become spaces, and blanks at
    // the end of a value go: "x\x01y\x7fz\x02" turns into "x y z". A line folded after a dropped
    // field is dropped with it.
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
    for (const auto& c : cases) {
        const auto lenient = read_lenient_answer_head(c.head);
        // Mapping a refused head to nullopt lets accepted and refused cases share one comparison.
        EXPECT_EQ(lenient ? std::optional(lenient->strict) : std::nullopt, c.strict) << c.name;
    }
}

TEST(AnswerHead, LenientFieldsKeepTheirControlCharacters) {
    // The strict form is for Beast's parser; the fields are as received, as the general client
    // hands them on, so that a value with a control character can be told from a clean one.
    const auto lenient = read_lenient_answer_head(
        "HTTP/1.1 200 OK\nContent-Type: text/event-stream\x01\nA:\n b \n \x7f\nLength: 1\n\n");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->strict, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nA: b\r\nLength: 1\r\n\r\n");
    // A's two folded lines join as "b \x7f" here, while the strict form turns the last byte into a
    // space and trims it, leaving "b". Length follows to show that the fold ends at the next
    // field.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"Content-Type", "text/event-stream\x01"}, {"A", "b \x7f"}, {"Length", "1"}};
    EXPECT_EQ(lenient->headers.fields(), fields);
}

TEST(AnswerHead, PlainHeadsAreReadWithoutTheParser) {
    const auto plain = read_plain_answer_head(
        "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 12\r\nX-Empty:\r\n"
        "Connection:  Keep-Alive \r\n\r\n");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 201u);
    EXPECT_EQ(plain->length, 12u);
    // The value is compared without regard to case and after trimming, since the head says "
    // Keep-Alive ".
    EXPECT_TRUE(plain->keep_alive);
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"Content-Type", "application/json"}, {"Content-Length", "12"}, {"X-Empty", ""}, {"Connection", "Keep-Alive"}};
    EXPECT_EQ(plain->headers.fields(), fields);
    // An empty reason phrase passes as long as the space after the code is there; the "no reason
    // phrase" head below lacks that space and is refused.
    EXPECT_FALSE(read_plain_answer_head("HTTP/1.1 502 \r\nConnection: close\r\nContent-Length: 0\r\n\r\n")->keep_alive);

    // Every other head is left to Beast's parser.
    const std::pair<const char*, std::string> others[] = {
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n"},
        {"interim status", "HTTP/1.1 100 Continue\r\nContent-Length: 1\r\n\r\n"},
        {"no body by status", "HTTP/1.1 204 No Content\r\nContent-Length: 1\r\n\r\n"},
        {"no length", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\n"},
        {"length with a sign", "HTTP/1.1 200 OK\r\nContent-Length: +1\r\n\r\n"},
        {"length with a leading zero", "HTTP/1.1 200 OK\r\nContent-Length: 01\r\n\r\n"},
        {"coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n"},
        {"proxy connection", "HTTP/1.1 200 OK\r\nProxy-Connection: close\r\nContent-Length: 1\r\n\r\n"},
        {"other connection token", "HTTP/1.1 200 OK\r\nConnection: close, upgrade\r\nContent-Length: 1\r\n\r\n"},
        {"line feeds alone", "HTTP/1.1 200 OK\nContent-Length: 1\n\n"},
        {"folded field", "HTTP/1.1 200 OK\r\nA: b\r\n c\r\nContent-Length: 1\r\n\r\n"},
        {"byte above ASCII", "HTTP/1.1 200 OK\r\nA: \xE9\r\nContent-Length: 1\r\n\r\n"},
        {"control character", "HTTP/1.1 200 OK\r\nA: \x01\r\nContent-Length: 1\r\n\r\n"},
        {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\n"},
        {"space before the colon", "HTTP/1.1 200 OK\r\nA : b\r\nContent-Length: 1\r\n\r\n"},
    };
    // Apart from the cases about the length itself, these heads carry a valid Content-Length, so
    // the oddity in the name is what must cause the refusal.
    for (const auto& [name, head] : others) EXPECT_FALSE(read_plain_answer_head(head)) << name;
}

}  // namespace
}  // namespace morvel::upstream
