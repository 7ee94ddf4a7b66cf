// Reads one upstream answer out of its connection's buffer: the head of the final answer, past
// interim (1xx) ones, then the body chunk by chunk. A head in the plain form nearly every upstream
// sends is read without Beast's parser and its body by its length; any other head, and its body,
// goes to the parser, and a head the parser refuses but curl takes is rewritten in strict form
// first. The caller reads the socket whenever the reader needs more bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/message.hpp"
#include "upstream/plain/answer_parser.hpp"

namespace morvel::upstream {

struct AnswerHead {
    unsigned status = 0;
    http::Headers headers;  // as received; values without the blanks at either end
};

// One step of a body: bytes, the end, a read needed first, or a failure.
struct BodyStep {
    enum class Kind { bytes, end, more, failed };
    Kind kind;
    std::string bytes = {};
    boost::beast::error_code error = {};
};

class AnswerReader {
public:
    // The final answer's head from the start of `buffer`, taken out of it: nothing while more
    // bytes are needed, else the head or why it cannot be read.
    std::optional<std::expected<AnswerHead, boost::beast::error_code>> take_head(boost::beast::flat_buffer& buffer);
    // After the head: the next step of the body from what `buffer` holds. Bytes hold at most
    // what the buffer held.
    BodyStep take_body(boost::beast::flat_buffer& buffer);
    // The rest of a body of known length when `buffer` holds all of it; nothing otherwise.
    std::optional<std::string> take_whole(boost::beast::flat_buffer& buffer);
    // The connection has ended: no error when that completes the body (one that runs until the
    // connection closes), otherwise why the answer is short.
    boost::beast::error_code take_end();

    // Whether the body has been read to its end.
    bool complete() const;
    // Whether the connection may carry another request after this answer.
    bool keep_alive() const;

private:
    // The parser, holding the head and body bytes, at a fresh start with all of `head` put in.
    boost::beast::error_code parse_head(std::string_view head);

    std::optional<AnswerParser> parser_;  // for a head not in the plain form
    std::optional<std::uint64_t> left_;   // for a plain head: the body bytes still to come
    bool keep_alive_ = true;              // for a plain head: no "Connection: close"
};

}  // namespace morvel::upstream
