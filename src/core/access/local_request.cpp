/*
 * Decides whether a request may reach a loopback service, by the host it names and the origin it
 * carries. The caller first gets the authority from named_authority and then hands it to refusal,
 * which checks the host before the origin. Both checks end in the same normalised host name,
 * compared exactly with the loopback names and the rule's list, so the list must be normalised in
 * the same way. Text that does not parse counts as not accepted.
 */
#include "access/local_request.hpp"

#include <algorithm>

#include "text/ascii.hpp"
#include "text/trim.hpp"

namespace morvel::access {
namespace {

// Changes ASCII letters alone, whatever the locale; other bytes stay as they are.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The host name of an authority "host[:port]", lower case, one trailing dot removed; nothing when
// the authority is malformed (bad port, stray characters).
std::optional<std::string> host_of(std::string_view authority) {
    std::string_view host = authority, port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The brackets stay part of the name, so "[::1]:8080" gives "[::1]", the form
        // accepted_host compares with.
        host = authority.substr(0, close + 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        // Splitting at the last colon turns an unbracketed "::1" into host ":" and port "1", which
        // matches no loopback name.
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty()) return std::nullopt;
    }
    // The port is checked for its form and then dropped. all_of holds for an empty port, so a
    // plain "localhost" passes.
    if (port.size() > 5 || !std::ranges::all_of(port, text::is_digit)) return std::nullopt;
    // Done after the port is cut off, so "LOCALHOST.:8080" also ends up as "localhost".
    if (host.ends_with('.')) host.remove_suffix(1);
    if (host.empty()) return std::nullopt;
    return lower(host);
}

bool accepted_host(const LocalRequestRule& rule, std::string_view authority) {
    const auto host = host_of(authority);
    if (!host) return false;
    if (*host == "127.0.0.1" || *host == "localhost" || *host == "[::1]") return true;
    return std::ranges::find(rule.allowed_hosts, *host) != rule.allowed_hosts.end();
}

bool accepted_origin(const LocalRequestRule& rule, std::string_view origin) {
    const std::string scheme_free = lower(origin.substr(0, std::min<std::size_t>(origin.size(), 8)));
    std::string_view rest;
    if (scheme_free.starts_with("http://")) rest = origin.substr(7);
    else if (scheme_free.starts_with("https://")) rest = origin.substr(8);
    else return false;  // "null" and every other scheme
    return rest.find('/') == std::string_view::npos && accepted_host(rule, rest);
}

}  // namespace

std::expected<std::optional<std::string_view>, std::string> named_authority(std::string_view target,
                                                                           std::span<const std::string_view> host_fields) {
    if (host_fields.size() > 1) return std::unexpected("Bad Request: the request names more than one host");
    // An absolute-form target, as routing reads it: no leading slash, a scheme before "://" and
    // before any query.
    target = target.substr(0, target.find('?'));
    if (const auto scheme_end = target.find("://"); !target.starts_with('/') && scheme_end != std::string_view::npos) {
        const std::string_view rest = target.substr(scheme_end + 3);
        // Without a path or fragment the search gives npos and substr keeps the whole rest. The
        // view points into the target, as the one below points into a Host field, so the caller's
        // text must outlive the result.
        return rest.substr(0, rest.find_first_of("/#"));
    }
    if (host_fields.empty()) return std::nullopt;
    return host_fields.front();
}

LocalRequestRule LocalRequestRule::from_allowed_hosts(std::string_view list) {
    LocalRequestRule rule;
    while (!list.empty()) {
        const auto comma = list.find(',');
        std::string_view name = text::trim(list.substr(0, comma));
        // The last name needs its own case: npos + 1 wraps to 0, which would leave the list
        // unchanged and the loop without an end. For "a, B.example.,," the rule gets "a" and
        // "b.example".
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (name.ends_with('.')) name.remove_suffix(1);
        if (!name.empty()) rule.allowed_hosts.push_back(lower(name));
    }
    return rule;
}

std::optional<std::string> refusal(const LocalRequestRule& rule, std::optional<std::string_view> host,
                                   std::optional<std::string_view> origin, bool http10) {
    // A host that is named must be accepted even on HTTP/1.0; that version excuses only its
    // absence.
    if (host ? !accepted_host(rule, *host) : !http10) {
        return "Forbidden: the Host must be 127.0.0.1, localhost or [::1] (or a name in AI_MORVEL_ALLOWED_HOSTS)";
    }
    // A request without an Origin passes here, having met the host check alone.
    if (origin && !accepted_origin(rule, *origin)) {
        return "Forbidden: requests from web pages are accepted only from a loopback origin";
    }
    return std::nullopt;
}

}  // namespace morvel::access
