#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <gtest/gtest.h>

#include "upstream/plain/answer_reader.hpp"

namespace morvel::upstream {
namespace {

// What a reader made of one answer.
struct Outcome {
    unsigned status = 0;
    std::string fields = {};  // "name: value\n" each
    std::string body = {};
    std::string failure = {};  // empty, or where and why reading failed
    bool keep_alive = false;
    bool operator==(const Outcome&) const = default;
};

// Reads `answer` as the socket would bring it in two reads, split after `split` bytes (the
// whole in one read when `split` is its size); `closed`: the upstream closes the connection
// after the last byte. The reader is asked each time after the bytes it waited for arrived.
Outcome read_answer(std::string_view answer, std::size_t split, bool closed) {
    const std::string_view reads[] = {answer.substr(0, split), answer.substr(split)};
    std::size_t next_read = 0;
    boost::beast::flat_buffer buffer;
    // Brings the next read into the buffer; false once the answer has been given whole.
    const auto read = [&] {
        if (next_read == 2) return false;
        const std::string_view bytes = reads[next_read++];
        buffer.commit(boost::asio::buffer_copy(buffer.prepare(bytes.size()), boost::asio::buffer(bytes)));
        return true;
    };

    AnswerReader reader;
    Outcome outcome;
    for (;;) {
        if (auto head = reader.take_head(buffer)) {
            if (!*head) return {.failure = "head: " + head->error().message()};
            outcome.status = (*head)->status;
            for (const auto& [name, value] : (*head)->headers.fields()) outcome.fields += name + ": " + value + "\n";
            break;
        }
        if (!read()) return {.failure = "head: cut short"};
    }
    for (;;) {
        BodyStep step = reader.take_body(buffer);
        if (step.kind == BodyStep::Kind::end) break;
        if (step.kind == BodyStep::Kind::failed) return {.failure = "body: " + step.error.message()};
        if (step.kind == BodyStep::Kind::bytes) {
            EXPECT_FALSE(step.bytes.empty());
            outcome.body += step.bytes;
            continue;
        }
        if (read()) continue;
        if (!closed) return {.failure = "body: waits for more"};
        if (const auto error = reader.take_end()) return {.failure = "body: " + error.message()};
    }
    EXPECT_TRUE(reader.complete());
    outcome.keep_alive = reader.keep_alive();
    return outcome;
}

// Every framing an upstream may answer in, read the same however the bytes are split between reads.
TEST(AnswerReader, ReadsEveryFramingAlikeAtEverySplit) {
    const struct {
        std::string name, answer;
        bool closed;
        Outcome expected;
    } cases[] = {
        {"plain, by length", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello", false,
         {200, "Content-Type: text/plain\nContent-Length: 5\n", "hello", "", true}},
        {"plain, closing", "HTTP/1.1 503 Busy\r\nConnection: close\r\nContent-Length: 2\r\n\r\nno", false,
         {503, "Connection: close\nContent-Length: 2\n", "no", "", false}},
        {"plain, empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, {200, "Content-Length: 0\n", "", "", true}},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", false,
         {200, "Transfer-Encoding: chunked\n", "hello world", "", true}},
        {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
         {200, "Content-Length: 2\n", "ok", "", true}},
        {"until the connection closes", "HTTP/1.1 200 OK\r\nX: y\r\n\r\nto the end", true, {200, "X: y\n", "to the end", "", false}},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, {200, "Content-Length: 2\n", "ok", "", false}},
        {"lenient head", "HTTP/1.1 200\nContent-Length: 3\nA: x\x01y\n\nabc", false,
         {200, "Content-Length: 3\nA: x\x01y\n", "abc", "", true}},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, {.failure = "body: partial message"}},
        {"chunked, cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", true,
         {.failure = "body: partial message"}},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         {.failure = "body: bad chunk"}},
        {"no status line", "HELLO\r\n\r\n", false, {.failure = "head: bad version"}},
    };
    for (const auto& c : cases) {
        for (std::size_t split = 0; split <= c.answer.size(); ++split) {
            EXPECT_EQ(read_answer(c.answer, split, c.closed), c.expected) << c.name << ", split after " << split;
        }
    }
}

// A small answer arrives with its head: the rest of a body of known length is taken whole once it
// is all there, and never for a body of another framing.
TEST(AnswerReader, TakesABodyOfKnownLengthWholeOnceItIsThere) {
    boost::beast::flat_buffer buffer;
    const auto add = [&](std::string_view bytes) {
        buffer.commit(boost::asio::buffer_copy(buffer.prepare(bytes.size()), boost::asio::buffer(bytes)));
    };
    AnswerReader plain;
    add("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel");
    const auto head = plain.take_head(buffer);
    ASSERT_TRUE(head && *head);
    EXPECT_EQ(plain.take_whole(buffer), std::nullopt);
    add("lo");
    EXPECT_EQ(plain.take_whole(buffer), "hello");
    EXPECT_TRUE(plain.complete());
    EXPECT_EQ(buffer.size(), 0u);

    AnswerReader chunked;
    add("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n");
    ASSERT_TRUE(chunked.take_head(buffer));
    EXPECT_EQ(chunked.take_whole(buffer), std::nullopt);
}

}  // namespace
}  // namespace morvel::upstream
