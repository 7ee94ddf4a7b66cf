// Upstream addresses: parsed and checked once, in the form each client sends them in, and the
// check on the bearer key that goes with them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::upstream {

// Where a request to a plain-http address goes and how its head names the target.
struct PlainTarget {
    std::string host;        // to connect to: a name or an address, without brackets
    std::string port;        // decimal
    std::string host_field;  // the Host header: the host as the URL writes it, ":port" unless 80
    std::string target;      // the request target: path and query
    bool operator==(const PlainTarget&) const = default;
};

struct ParsedUrl {
    std::string text;     // printed in normal form: "http://localhost" becomes "http://localhost/"
    bool usable = false;  // an http or https URL with a host
    // "scheme://host:port", the host in lower case and the port given even when it is the
    // default: a bearer key goes along a redirect only to the origin it was first sent to.
    std::string origin;
    // For an http URL with an ASCII host and no user name, password or zone: the address needs
    // nothing that only the general client (libcurl) does.
    std::optional<PlainTarget> plain;
    bool operator==(const ParsedUrl&) const = default;
};

// The address parsed as an absolute URL; nothing when it does not parse. As the URL standard reads
// an address, C0 controls and spaces at either end and tabs and line breaks anywhere are left out
// first. An http URL in the simple form upstream addresses are mostly written in is read here, as
// curl would read it; any other goes to curl's parser, which loads libcurl.
std::optional<ParsedUrl> parse_url(std::string_view text);

// The first of the two parsers parse_url chooses from (the other is parse_url_with_curl). The
// simple form: "http://", a name that begins with a letter or a dotted-decimal IPv4 address, a
// port without leading zeros, then a path and query of plain characters without "." or ".."
// segments; nothing for any other text.
std::optional<ParsedUrl> parse_simple_url(std::string_view text);

// "scheme://host:port" with the host in lower case, as `ParsedUrl::origin` holds it.
std::string origin_of(std::string_view scheme, std::string_view host, std::string_view port);

// parse_url with the outcomes remembered: every request to an endpoint names the same address, and
// parsing it again each time would cost about as much as the rest of setting up the transfer.
// Each thread remembers its own (at most 256 addresses, all forgotten at once when there are
// more), so that the workers share no lock and no reference count. Nothing when the text does not
// parse.
std::shared_ptr<const ParsedUrl> remembered_url(std::string_view text);

// Whether the bytes may stand in an HTTP header value: visible ASCII, space, tab and bytes of
// 0x80 and above; no other control character.
bool is_header_value(std::string_view value);

}  // namespace morvel::upstream
