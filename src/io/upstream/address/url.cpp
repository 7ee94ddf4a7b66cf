#include "upstream/address/url.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>

#include "http/plain_fields.hpp"
#include "text/ascii.hpp"
#include "upstream/curl/url.hpp"

namespace morvel::upstream {

namespace {

using text::is_digit;
using text::is_letter_or_digit;
using text::read_plain_decimal;

bool is_host_character(char c) { return is_letter_or_digit(c) || c == '-' || c == '.'; }

// Characters a path or query may hold as they are: unreserved ones and sub-delimiters, ':', '@'
// and '/'. Curl would escape or rewrite some of the others.
bool is_plain_path_character(char c) {
    return is_letter_or_digit(c) || std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

// A decimal number without leading zeros, of at most `digits` digits, no larger than `largest`.
bool is_plain_number(std::string_view text, std::size_t digits, unsigned largest) {
    const auto value = read_plain_decimal(text, digits);
    return value && *value <= largest;
}

// A name that begins with a letter, or an IPv4 address in dotted decimal; curl would rewrite other
// numeric forms ("127.1", "0x7f.0.0.1") and decode or check others still.
bool is_plain_host(std::string_view host) {
    if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos ||
        !std::ranges::all_of(host, is_host_character)) {
        return false;
    }
    if (!is_digit(host.front())) return host.front() != '-';
    int parts = 0;
    for (std::size_t start = 0; start <= host.size(); ++parts) {
        const std::size_t end = std::min(host.find('.', start), host.size());
        if (!is_plain_number(host.substr(start, end - start), 3, 255)) return false;
        start = end + 1;
    }
    return parts == 4;
}

// Whether a path has a "." or ".." segment, which curl removes.
bool has_dot_segment(std::string_view path) {
    for (std::size_t start = 0; start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string origin_of(std::string_view scheme, std::string_view host, std::string_view port) {
    std::string origin(scheme);
    origin += "://";
    for (const char c : host) origin += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    origin += ':';
    origin += port;
    return origin;
}

std::optional<ParsedUrl> parse_simple_url(std::string_view text) {
    constexpr std::string_view scheme = "http://";
    if (!text.starts_with(scheme)) return std::nullopt;
    const std::string_view rest = text.substr(scheme.size());
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    const std::string_view port = colon == std::string_view::npos ? "80" : authority.substr(colon + 1);
    if (!is_plain_host(host) || !is_plain_number(port, 5, 65535) || port == "0") return std::nullopt;

    const std::string_view tail = rest.substr(authority_end);
    const std::size_t question = tail.find('?');
    const std::string_view path = tail.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? "" : tail.substr(question + 1);
    if ((!path.empty() && path.front() != '/') || has_dot_segment(path) ||
        !std::ranges::all_of(path, is_plain_path_character) ||
        (question != std::string_view::npos &&
         (query.empty() || !std::ranges::all_of(query, [](char c) { return c == '?' || is_plain_path_character(c); })))) {
        return std::nullopt;
    }

    PlainTarget target{std::string(host), std::string(port), std::string(host), path.empty() ? "/" : std::string(path)};
    if (port != "80") (target.host_field += ':') += port;
    if (question != std::string_view::npos) (target.target += '?') += query;
    ParsedUrl parsed;
    parsed.text = std::string(scheme) + target.host_field + target.target;
    parsed.usable = true;
    parsed.origin = origin_of("http", target.host, target.port);
    parsed.plain = std::move(target);
    return parsed;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
    const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    const auto tab_or_line_break = [](char c) { return c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && c0_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && c0_or_space(text.back())) text.remove_suffix(1);
    std::string kept;
    if (std::ranges::any_of(text, tab_or_line_break)) {
        std::ranges::remove_copy_if(text, std::back_inserter(kept), tab_or_line_break);
        text = kept;
    }
    if (auto simple = parse_simple_url(text)) return simple;
    return parse_url_with_curl(text);
}


std::shared_ptr<const ParsedUrl> remembered_url(std::string_view text) {
    // Looked up by the request's own text, without a copy.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    constexpr std::size_t kept = 256;
    thread_local std::unordered_map<std::string, std::shared_ptr<const ParsedUrl>, TextHash, std::equal_to<>> known;
    if (const auto found = known.find(text); found != known.end()) return found->second;
    std::optional<ParsedUrl> outcome = parse_url(text);
    auto parsed = outcome ? std::make_shared<const ParsedUrl>(std::move(*outcome)) : nullptr;
    if (known.size() >= kept) known.clear();
    known.emplace(std::string(text), parsed);
    return parsed;
}

bool is_header_value(std::string_view value) {
    return std::ranges::none_of(value, http::is_field_control);
}

}  // namespace morvel::upstream
