/*
 * Takes an answer out of a connection's buffer in steps, without touching the socket. take_head
 * must succeed first, as it settles who tracks the body: for a plain head left_ counts down the
 * missing bytes and parser_ is empty, for any other head parser_ is set and left_ stays empty. The
 * other methods choose their path by which of the two is set. Bytes leave the buffer as they are
 * used, so what remains belongs to later steps.
 */
#include "upstream/plain/answer_reader.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/optional.hpp>

#include "upstream/plain/answer_head.hpp"

namespace morvel::upstream {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// The most bytes of an answer's head (curl's own bound).
constexpr std::size_t head_bound = 300 * 1024;

std::string_view bytes_of(const beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// The first `count` bytes of `buffer`, taken out of it.
std::string take_bytes(beast::flat_buffer& buffer, std::size_t count) {
    std::string bytes(bytes_of(buffer).substr(0, count));
    buffer.consume(count);
    return bytes;
}

}  // namespace

std::optional<std::expected<AnswerHead, beast::error_code>> AnswerReader::take_head(beast::flat_buffer& buffer) {
    for (;;) {
        const std::optional<std::size_t> length = answer_head_length(bytes_of(buffer));
        if (!length) {
            // Checked only while the blank line is missing, so that a head without an end cannot
            // grow the buffer forever.
            if (buffer.size() >= head_bound) return std::unexpected(bhttp::error::header_limit);
            return std::nullopt;
        }
        // This view points into the buffer, so the head is consumed only after it has been parsed.
        const std::string_view received = bytes_of(buffer).substr(0, *length);
        if (std::optional<PlainAnswerHead> plain = read_plain_answer_head(received)) {
            parser_.reset();  // it may hold an interim answer
            left_ = plain->length;
            keep_alive_ = plain->keep_alive;
            buffer.consume(*length);
            return AnswerHead{plain->status, std::move(plain->headers)};
        }
        beast::error_code error = parse_head(received);
        if (error) {  // a head that only lenient readers take: its fields as received
            std::optional<LenientAnswerHead> head = read_lenient_answer_head(received);
            if (!head) return std::unexpected(error);
            error = parse_head(head->strict);
            if (error) return std::unexpected(error);
            // The parser saw the rewritten values, so its fields are replaced by the received
            // ones.
            parser_->headers() = std::move(head->headers);
        }
        buffer.consume(*length);
        // A status below 200 is interim: its bytes are gone from the buffer and the loop looks for
        // the next head.
        if (parser_->status() >= 200) return AnswerHead{parser_->status(), std::move(parser_->headers())};
    }
}

beast::error_code AnswerReader::parse_head(std::string_view head) {
    // A new parser for each attempt, since the last one may hold a failed or an interim head.
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(head.size()));  // bounded by head_bound
    parser_->body_limit(boost::none);  // no bound, as the general client has none
    beast::error_code error;
    parser_->put(asio::buffer(head.data(), head.size()), error);
    return error;
}

BodyStep AnswerReader::take_body(beast::flat_buffer& buffer) {
    if (left_) {
        if (*left_ == 0) return {BodyStep::Kind::end};
        if (buffer.size() == 0) return {BodyStep::Kind::more};
        // With 10 bytes left and 4 in the buffer, 4 are taken and 6 remain. Bytes beyond the body
        // stay in the buffer.
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(*left_, buffer.size()));
        *left_ -= taken;
        return {BodyStep::Kind::bytes, take_bytes(buffer, taken)};
    }
    for (;;) {
        // Collected bytes go out before the end is reported, because one put can bring the last
        // bytes and finish the body.
        if (!parser_->body().empty()) return {BodyStep::Kind::bytes, std::exchange(parser_->body(), {})};
        if (parser_->is_done()) return {BodyStep::Kind::end};
        if (buffer.size() == 0) return {BodyStep::Kind::more};
        beast::error_code error;
        const std::size_t used = parser_->put(buffer.data(), error);
        buffer.consume(used);
        // Using nothing without an error also counts as needing more, or the loop would offer the
        // same bytes forever.
        if (error == bhttp::error::need_more || (!error && used == 0)) return {BodyStep::Kind::more};
        if (error) return {BodyStep::Kind::failed, {}, error};
    }
}

std::optional<std::string> AnswerReader::take_whole(beast::flat_buffer& buffer) {
    if (!left_ || buffer.size() < *left_) return std::nullopt;
    std::string whole = take_bytes(buffer, static_cast<std::size_t>(*left_));
    // With nothing left, complete() turns true. A body of length zero gives an empty string here,
    // not nothing.
    left_ = 0;
    return whole;
}

beast::error_code AnswerReader::take_end() {
    if (!parser_) return bhttp::error::partial_message;
    beast::error_code error;
    parser_->put_eof(error);  // a body that ends with its connection is complete then
    return error;
}

// Before any head both members are empty, and an empty left_ does not equal 0, so the answer is
// not complete.
bool AnswerReader::complete() const { return parser_ ? parser_->is_done() : left_ == 0; }

bool AnswerReader::keep_alive() const { return parser_ ? parser_->keep_alive() : left_ && keep_alive_; }

}  // namespace morvel::upstream
