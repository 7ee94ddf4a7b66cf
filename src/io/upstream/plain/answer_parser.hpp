// Beast's HTTP/1 answer parser, keeping the status and fields as our own Headers and the body bytes
// of each step in one string: no field container of Beast's own to fill and then copy.
#pragma once

#include <cstdint>
#include <string>

#include <boost/beast/http/basic_parser.hpp>

#include "http/message.hpp"

namespace morvel::upstream {

class AnswerParser final : public boost::beast::http::basic_parser<false> {
public:
    unsigned status() const { return status_; }
    // The fields, once `is_header_done()`.
    http::Headers& headers() { return headers_; }
    // The body bytes parsed since it was last emptied.
    std::string& body_chunk() { return body_chunk_; }

private:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;
    using field = boost::beast::http::field;
    using verb = boost::beast::http::verb;

    void on_request_impl(verb, string_view, string_view, int, error_code&) override {}
    void on_response_impl(int status, string_view, int, error_code&) override { status_ = static_cast<unsigned>(status); }
    void on_field_impl(field, string_view name, string_view value, error_code&) override {
        headers_.add(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(string_view bytes, error_code&) override {
        body_chunk_.append(bytes.data(), bytes.size());
        return bytes.size();
    }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view bytes, error_code&) override {
        body_chunk_.append(bytes.data(), bytes.size());
        return bytes.size();
    }
    void on_finish_impl(error_code&) override {}

    unsigned status_ = 0;
    http::Headers headers_;
    std::string body_chunk_;
};

}  // namespace morvel::upstream
