/*
 * Tests the fast reading of simple requests and the byte check beneath it. One test reads whole
 * requests, reuses the result object and lists requests that must be refused; the other moves one
 * byte through a text and expects is_plain_text and read_plain_fields to agree on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/plain_fields.hpp"
#include "http/plain_request.hpp"

namespace morvel::http {
namespace {

TEST(PlainRequest, WholePlainRequestsAreReadWithoutTheParser) {
    // The query stays in the target but is cut from the path, and a field with nothing after its
    // colon is kept with an empty value.
    const std::string request =
        "POST /v1/chat/completions?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\nX-Empty:\r\n\r\nbody";
    PlainRequest post;
    // A second request follows in the same input. Content-Length 4 ends the first one right after
    // "body", and `size` tells the caller where the next begins.
    ASSERT_TRUE(read_plain_request(request + "GET /health HTTP/1.1\r\n\r\n", post));
    EXPECT_EQ(post.head.method, "POST");
    EXPECT_EQ(post.head.target, "/v1/chat/completions?x=1");
    EXPECT_EQ(post.head.path, "/v1/chat/completions");
    EXPECT_EQ(post.head.version, "HTTP/1.1");
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"Host", "127.0.0.1"}, {"Content-Length", "4"}, {"X-Empty", ""}};
    EXPECT_EQ(post.head.headers.fields(), fields);
    EXPECT_EQ(post.body, "body");
    EXPECT_EQ(post.size, request.size());  // the next request stays
    EXPECT_TRUE(post.keep_alive);

    // Read into the request read before, as a connection does: nothing of the first stays.
    PlainRequest& get = post;
    // A target in absolute form loses its scheme and host in the path. Fields, body and keep_alive
    // all differ from the first request, so a value left over would show.
    ASSERT_TRUE(read_plain_request("GET http://127.0.0.1/v1/models HTTP/1.1\r\nConnection: close\r\n\r\n", get));
    EXPECT_EQ(get.head.path, "/v1/models");
    const std::vector<std::pair<std::string, std::string>> get_fields = {{"Connection", "close"}};
    EXPECT_EQ(get.head.headers.fields(), get_fields);
    EXPECT_TRUE(get.body.empty());
    EXPECT_FALSE(get.keep_alive);

    // Every other request is left to Beast's parser.
    const std::pair<const char*, std::string> others[] = {
        {"head not ended", "GET / HTTP/1.1\r\nHost: a\r\n"},
        {"body not all here", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nbody"},
        {"body but no POST", "GET / HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"},
        {"body over the limit", "POST / HTTP/1.1\r\nContent-Length: 2097153\r\n\r\n"},
        {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n"},
        {"lower-case method", "get / HTTP/1.1\r\n\r\n"},
        {"no target", "GET  HTTP/1.1\r\n\r\n"},
        {"space in the target", "GET /a b HTTP/1.1\r\n\r\n"},
        {"byte above ASCII in the target", "GET /\xE9 HTTP/1.1\r\n\r\n"},
        {"expect", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\nbody"},
        {"upgrade", "GET / HTTP/1.1\r\nConnection: keep-alive\r\nUpgrade: h2c\r\n\r\n"},
        {"coding", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"line feeds alone", "GET / HTTP/1.1\nHost: a\n\n"},
        {"folded field", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n"},
        {"head over 4 KiB", "GET / HTTP/1.1\r\nA: " + std::string(4096, 'a') + "\r\n\r\n"},
    };
    // Each case gets a fresh object, and a false result means that the caller has to use the full
    // parser, not that the request is invalid.
    for (const auto& [name, request] : others) {
        PlainRequest other;
        EXPECT_FALSE(read_plain_request(request, other)) << name;
    }
}

// Field values are checked eight bytes at a time: each byte class at each place in and past a word,
// alone and right after a tab, both as text and as a field's value, which must end at its line end.
TEST(PlainRequest, PlainTextIsVisibleAsciiBlanksAndTabsAtEveryPlace) {
    // The refused bytes include the neighbours of the allowed range, 0x1f below the blank and 0x7f
    // above '~', and bytes with the high bit set, which are negative where char is signed.
    const std::pair<char, bool> bytes[] = {{'a', true},    {' ', true},     {'\t', true},   {'~', true},
                                           {'\x1f', false}, {'\0', false},  {'\x7f', false}, {'\x80', false},
                                           {'\xff', false}, {'\r', false},  {'\n', false}};
    // Builds the expected field value: blanks and tabs go at both ends but stay inside. A blank at
    // place 0, for example, leaves 19 of the 20 characters.
    const auto trimmed = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
        return std::string(text);
    };
    for (const auto& [byte, plain] : bytes) {
        // Twenty bytes make two whole words of eight and a rest of four, so the byte visits every
        // place in a word and in the rest.
        for (std::size_t at = 0; at < 20; ++at) {
            for (const bool after_tab : {false, true}) {
                std::string text(20, 'x');
                text[at] = byte;
                // A tab lies below the blank yet is allowed, so a word-wise check that makes an
                // exception for it could let the byte next to it through as well. At place 0 there
                // is no byte before, and the text is the same as without the tab.
                if (after_tab && at > 0) text[at - 1] = '\t';
                const std::string where = std::to_string(static_cast<int>(byte)) + " at " + std::to_string(at);
                EXPECT_EQ(is_plain_text(text), plain) << where;
                const auto fields = read_plain_fields("A:" + text + "\r\nB: c\r\n\r\n");
                ASSERT_EQ(fields.has_value(), plain) << where;
                // Finding B as a field of its own shows that the value of A stopped at its line
                // end.
                const std::vector<std::pair<std::string, std::string>> expected = {{"A", trimmed(text)}, {"B", "c"}};
                if (fields) {
                    EXPECT_EQ(fields->headers.fields(), expected) << where;
                }
            }
        }
    }
    EXPECT_TRUE(is_plain_text(""));
    // Nine tabs fill one word and reach one byte into the rest.
    EXPECT_TRUE(is_plain_text("\t\t\t\t\t\t\t\t\t"));
}

}  // namespace
}  // namespace morvel::http
