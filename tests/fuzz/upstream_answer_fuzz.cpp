// Arbitrary bytes as the head of an upstream answer: its length, the plain reading that skips
// Beast's parser (which must read such a head the same), the strict form it is rewritten to when
// Beast's parser refuses it, and that parser on the strict form.
#include <cstdint>
#include <string_view>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "upstream/plain/answer_head.hpp"
#include "upstream/plain/answer_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto length = morvel::upstream::answer_head_length(bytes);
    if (!length) return 0;
    if (*length > bytes.size()) __builtin_trap();
    const std::string_view head = bytes.substr(0, *length);
    if (const auto plain = morvel::upstream::read_plain_answer_head(head)) {
        morvel::upstream::AnswerParser beast;
        beast.header_limit(static_cast<std::uint32_t>(head.size()));
        beast.body_limit(boost::none);
        boost::beast::error_code error;
        const std::size_t used = beast.put(boost::asio::buffer(head.data(), head.size()), error);
        if (error || used != head.size() || !beast.is_header_done() || beast.status() != plain->status ||
            beast.headers().fields() != plain->headers.fields() || beast.content_length() != plain->length ||
            beast.keep_alive() != plain->keep_alive) {
            __builtin_trap();
        }
    }
    const auto lenient = morvel::upstream::read_lenient_answer_head(bytes.substr(0, *length));
    if (!lenient) return 0;
    const std::string& strict = lenient->strict;
    // The strict form is its own strict form, and measures whole.
    if (morvel::upstream::answer_head_length(strict) != strict.size()) __builtin_trap();
    const auto again = morvel::upstream::read_lenient_answer_head(strict);
    if (!again || again->strict != strict) __builtin_trap();
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(strict.size()));
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(strict.data(), strict.size()), error);
    return 0;
}
