/*
 * Checks a request against the plain form in one pass over bytes already received, and writes to
 * `request` only after every check has passed. The request line is split by hand,
 * read_plain_fields reads the rest of the head, and the two sizes together tell where the body
 * starts. After a false, the same bytes can still be given to another parser.
 */
#include "http/plain_request.hpp"

#include <algorithm>

#include "http/body_limit.hpp"
#include "http/plain_fields.hpp"
#include "http/rejection.hpp"
#include "http/request_parser.hpp"

namespace morvel::http {
namespace {

// Longer heads go to Beast's parser, which enforces its own limit on them.
constexpr std::size_t kHeadLimit = 4096;

}  // namespace

bool read_plain_request(std::string_view bytes, PlainRequest& request) {
    std::string_view rest = bytes.substr(0, kHeadLimit);
    const auto request_line = next_crlf_line(rest);
    if (!request_line) return false;
    // METHOD SP target SP HTTP/1.1
    const std::string_view line = *request_line;
    const auto method_end = line.find(' ');
    constexpr std::string_view kVersion = " HTTP/1.1";
    // In "GET HTTP/1.1" the one space would count both as the method's end and as the start of
    // kVersion: 3 + 1 + 9 = 13 is not below the line's 12 characters, so it is refused before the
    // length of `target` could wrap below zero.
    if (method_end == 0 || method_end == std::string_view::npos || !line.ends_with(kVersion) ||
        method_end + 1 + kVersion.size() >= line.size()) {  // no target
        return false;
    }
    const std::string_view method = line.substr(0, method_end);
    const std::string_view target = line.substr(method_end + 1, line.size() - kVersion.size() - method_end - 1);
    if (!std::ranges::all_of(method, [](char c) { return c >= 'A' && c <= 'Z'; }) ||
        !std::ranges::all_of(target, [](char c) { return c > ' ' && c < 0x7f; })) {
        return false;
    }
    auto fields = read_plain_fields(rest, {"expect", "upgrade"});
    if (!fields) return false;
    const std::size_t head_size = request_line->size() + 2 + fields->size;
    const std::size_t length = fields->length.value_or(0);
    if (length != 0 && (method != "POST" || length > kDefaultBodyLimit || length > bytes.size() - head_size)) return false;

    request.head.method = method;
    request.head.target = target;
    request.head.path = path_of(target);
    request.head.version = "HTTP/1.1";
    request.head.headers = std::move(fields->headers);
    request.head.body.clear();  // the body is the request's own, below
    request.body = bytes.substr(head_size, length);
    request.size = head_size + length;
    request.keep_alive = !fields->close;
    return true;
}

}  // namespace morvel::http
