// Arbitrary bytes as the start of a connection: wherever the plain reading takes a request, Beast's
// parser reads the same head, body, length and keep-alive from the same bytes.
#include <cstdint>
#include <string_view>

#include "http/plain_request.hpp"
#include "http/request_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    morvel::http::PlainRequest plain;
    if (!morvel::http::read_plain_request(bytes, plain)) return 0;
    if (plain.size > bytes.size()) __builtin_trap();
    morvel::http::RequestParser beast;
    beast.body_limit(boost::none);
    beast.eager(true);
    boost::beast::error_code error;
    const std::size_t used = beast.put(boost::asio::buffer(bytes.data(), plain.size), error);
    const morvel::http::Request& head = beast.head();
    if (error || used != plain.size || !beast.is_done() || head.method != plain.head.method ||
        head.target != plain.head.target || head.path != plain.head.path || head.version != plain.head.version ||
        head.headers.fields() != plain.head.headers.fields() || beast.body() != plain.body ||
        beast.keep_alive() != plain.keep_alive) {
        __builtin_trap();
    }
    return 0;
}
