// Beast's HTTP/1 request parser, writing the head straight into a Request and the body into a
// string.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include "http/body_limit.hpp"
#include "http/collecting_parser.hpp"
#include "http/message.hpp"

namespace morvel::http {

// The path of a request target without its query; of an absolute-form target
// ("http://host/path"), the path after the authority, "/" when it has none.
inline std::string path_of(std::string_view target) {
    target = target.substr(0, target.find('?'));
    if (target.starts_with('/')) return std::string(target);
    const auto scheme_end = target.find("://");
    if (scheme_end == std::string_view::npos) return std::string(target);
    const auto path_start = target.find('/', scheme_end + 3);
    return path_start == std::string_view::npos ? "/" : std::string(target.substr(path_start));
}

class RequestParser final : public CollectingParser<true> {
public:
    // The head, once `is_header_done()`; the whole body is body() once `is_done()`.
    Request& head() { return head_; }
    // Whether the head asked for "Expect: 100-continue", once `is_header_done()`.
    bool continue_expected() const { return continue_expected_; }

private:
    void on_request_impl(verb, string_view method, string_view target, int version, error_code&) override {
        head_.method.assign(method.data(), method.size());
        head_.target.assign(target.data(), target.size());
        head_.path = path_of(head_.target);
        head_.version = version == 10 ? "HTTP/1.0" : "HTTP/1.1";
    }
    void on_response_impl(int, string_view, int, error_code&) override {}
    void on_field_impl(field, string_view name, string_view value, error_code&) override {
        head_.headers.add(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }
    // A body is framed by its length or by chunks, never by another coding: a Transfer-Encoding
    // that does not end in chunked, or comes with a Content-Length, leaves its end unknown, and
    // the bytes after the head could be taken for a request of their own.
    void on_header_impl(error_code& ec) override {
        if (head_.headers.find("transfer-encoding") && (!chunked() || content_length())) {
            ec = boost::beast::http::error::bad_transfer_encoding;
        }
        const auto expect = head_.headers.find("expect");
        continue_expected_ = expect && boost::beast::iequals(*expect, "100-continue");
    }
    // Room for a declared length, up to the default body limit (a body beyond it grows as it comes).
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
        if (length) body_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*length, kDefaultBodyLimit)));
    }

    Request head_;
    bool continue_expected_ = false;
};

}  // namespace morvel::http
