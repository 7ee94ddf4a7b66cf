// Beast's HTTP/1 answer parser, keeping the status and fields as our own Headers and the body bytes
// of each step in one string.
#pragma once

#include <cstdint>
#include <string>

#include "http/collecting_parser.hpp"
#include "http/message.hpp"

namespace morvel::upstream {

class AnswerParser final : public http::CollectingParser<false> {
public:
    unsigned status() const { return status_; }
    // The fields, once `is_header_done()`; body() holds the body bytes parsed since it was emptied.
    http::Headers& headers() { return headers_; }

private:
    void on_request_impl(verb, string_view, string_view, int, error_code&) override {}
    void on_response_impl(int status, string_view, int, error_code&) override { status_ = static_cast<unsigned>(status); }
    void on_field_impl(field, string_view name, string_view value, error_code&) override {
        headers_.add(std::string(name.data(), name.size()), std::string(value.data(), value.size()));
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}

    unsigned status_ = 0;
    http::Headers headers_;
};

}  // namespace morvel::upstream
