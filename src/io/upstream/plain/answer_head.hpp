// The head of an upstream answer, read as leniently as the general client (curl) reads it and
// rewritten in the strict form that Beast's parser takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace morvel::upstream {

// The length of the head at the start of `bytes` (its blank line included), or nothing while the
// blank line has not arrived. Lines may end in CRLF or in LF alone.
std::optional<std::size_t> answer_head_length(std::string_view bytes);

// `head` (as measured above), read as leniently as the general client reads it. Nothing when the
// first line is no HTTP status line.
struct LenientAnswerHead {
    // In the strict form Beast's parser takes: CRLF line ends; a space after a status code that has
    // no reason phrase; folded field lines joined to the field before them with one space; control
    // characters in field values replaced by spaces; lines without a colon or with a name that is
    // not a token left out; Content-Length left out when Transfer-Encoding is present, since that
    // decides the length.
    std::string strict;
    // The fields of the strict form as received: values without the blanks at either end and with
    // their control characters, as the general client hands them on.
    http::Headers headers;
};
std::optional<LenientAnswerHead> read_lenient_answer_head(std::string_view head);

// An answer head in the plain form nearly every upstream sends, read without Beast's parser:
// "HTTP/1.1", a status from 200 to 599 other than 204 and 304 and a reason of visible text,
// fields with a token name and a value of visible ASCII and blanks, CRLF line ends, exactly one
// Content-Length of digits, no Transfer-Encoding or Proxy-Connection, and at most one Connection
// field, of exactly "close" or "keep-alive" in any letter case. Any other head is nothing, and
// Beast's parser reads it; on this form both read the same (a fuzz target holds them equal).
struct PlainAnswerHead {
    unsigned status = 0;
    http::Headers headers;     // as received; values without the blanks at either end
    std::uint64_t length = 0;  // of the body
    bool keep_alive = true;    // no "Connection: close"
};
std::optional<PlainAnswerHead> read_plain_answer_head(std::string_view head);

}  // namespace morvel::upstream
