// Beast's HTTP/1 parser collecting the body bytes in one string of our own, chunked or not; the
// request and answer parsers derive from it and keep their heads in our own records, with no field
// container of Beast's own to fill and then copy.
#pragma once

#include <cstdint>
#include <string>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>

namespace morvel::http {

template <bool isRequest>
class CollectingParser : public boost::beast::http::basic_parser<isRequest> {
public:
    // The body bytes parsed since the string was last emptied.
    std::string& body() { return body_; }

protected:
    using error_code = boost::beast::error_code;
    using string_view = boost::beast::string_view;
    using field = boost::beast::http::field;
    using verb = boost::beast::http::verb;

    std::size_t on_body_impl(string_view bytes, error_code&) override {
        body_.append(bytes.data(), bytes.size());
        return bytes.size();
    }
    void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, string_view bytes, error_code&) override {
        body_.append(bytes.data(), bytes.size());
        return bytes.size();
    }
    void on_finish_impl(error_code&) override {}

    std::string body_;
};

}  // namespace morvel::http
