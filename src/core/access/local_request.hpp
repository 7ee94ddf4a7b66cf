// Keeps web pages out of a service that listens on loopback: a request must name a loopback host
// (or one the user allowed), and a request that carries an Origin must come from a loopback
// origin. Binding to 127.0.0.1 keeps other machines out but not a browser on this machine, whose
// pages can post across sites or rebind their own domain name to 127.0.0.1.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::access {

struct LocalRequestRule {
    // Extra host names (lower case, without a trailing dot) accepted besides the loopback names.
    std::vector<std::string> allowed_hosts;

    // Parses the comma-separated list of extra host names; blanks around names are ignored.
    static LocalRequestRule from_allowed_hosts(std::string_view list);
};

// The authority a request names, which the Host check reads: an absolute-form target's own
// ("http://host:port/path"; its Host field does not count), else its Host field's (on HTTP/2 the
// :authority); nothing when it names none. `host_fields` are the values of its Host fields (the first
// two are enough). A request with more than one names no single host: the text of its 400 answer.
std::expected<std::optional<std::string_view>, std::string> named_authority(std::string_view target,
                                                                           std::span<const std::string_view> host_fields);

// Why a request is refused, or nothing when it may go on. `host` is the named_authority;
// `http10` is true for an HTTP/1.0 request, which may omit it.
std::optional<std::string> refusal(const LocalRequestRule& rule, std::optional<std::string_view> host,
                                   std::optional<std::string_view> origin, bool http10);

}  // namespace morvel::access
