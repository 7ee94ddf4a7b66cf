/*
 * Turns the text of an upstream address into what a request needs, using libcurl's URL parser.
 * parse_url yields the printed form and an origin and, for simple http addresses, a ready host,
 * port and request target. ParsedUrls remembers those outcomes, failures included, under a mutex.
 * redirect_target resolves a Location against the address that sent it, and is_header_value checks
 * bytes bound for a header.
 */
#include "upstream/target.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <curl/curl.h>

namespace morvel::upstream {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};

// Null stands for an absent part as well as for an error; otherwise the result owns curl's string.
std::unique_ptr<char, CurlFree> url_part(CURLU* url, CURLUPart part, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return nullptr;
    return std::unique_ptr<char, CurlFree>(text);
}

std::string lower_case(std::string text) {
    for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    return text;
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
    // curl takes a C string and would stop at the NUL, accepting a shortened address.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    const std::string owned(text);
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
    const auto printed = url_part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    if (!printed) return std::nullopt;

    const auto scheme = url_part(url.get(), CURLUPART_SCHEME, 0);
    const auto host = url_part(url.get(), CURLUPART_HOST, 0);
    const std::string_view scheme_text = scheme ? scheme.get() : "";
    const bool web = scheme_text == "http" || scheme_text == "https";
    // An address that parses but is not http or https with a host is still returned, marked
    // unusable.
    ParsedUrl parsed{printed.get(), web && host && *host.get() != '\0', {}, std::nullopt};
    if (!parsed.usable) return parsed;

    const auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!port) return parsed;
    std::string host_text = host.get();
    parsed.origin = std::string(scheme_text) + "://" + lower_case(host_text) + ':' + port.get();

    const bool credentials = url_part(url.get(), CURLUPART_USER, 0) || url_part(url.get(), CURLUPART_PASSWORD, 0);
    const bool plain_host = std::ranges::all_of(host_text, [](char c) { return c > 0x20 && c < 0x7f && c != '%'; });
    if (scheme_text != "http" || credentials || !plain_host) return parsed;
    const auto path = url_part(url.get(), CURLUPART_PATH, 0);
    if (!path) return parsed;
    const auto query = url_part(url.get(), CURLUPART_QUERY, 0);

    PlainTarget target;
    target.host_field = host_text;
    // Port 8080 gives "h:8080", while port 80 leaves just "h".
    if (std::string_view(port.get()) != "80") (target.host_field += ':') += port.get();
    // An IPv6 literal keeps its brackets in host_field but loses them in host: "[::1]" becomes
    // "::1".
    if (host_text.size() >= 2 && host_text.front() == '[') host_text = host_text.substr(1, host_text.size() - 2);
    target.host = std::move(host_text);
    target.port = port.get();
    target.target = path.get();
    if (query) (target.target += '?') += query.get();
    parsed.plain = std::move(target);
    return parsed;
}

std::optional<std::string> redirect_target(const std::string& from, const std::string& location) {
    if (location.find('\0') != std::string::npos) return std::nullopt;
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, from.c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
    // The flags curl itself reads a Location with.
    if (curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
        return std::nullopt;
    }
    const auto printed = url_part(url.get(), CURLUPART_URL, 0);
    if (!printed) return std::nullopt;
    return std::string(printed.get());
}

std::shared_ptr<const ParsedUrl> ParsedUrls::parse(std::string_view text) {
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = known_.find(text); found != known_.end()) return found->second;
    }
    // Parsing runs outside the lock; if two threads parse the same text, emplace keeps the first
    // entry.
    std::optional<ParsedUrl> outcome = parse_url(text);
    auto parsed = outcome ? std::make_shared<const ParsedUrl>(std::move(*outcome)) : nullptr;
    const std::lock_guard lock(mutex_);
    if (known_.size() >= kept) known_.clear();
    known_.emplace(std::string(text), parsed);
    return parsed;
}

bool is_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the range test.
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

}  // namespace morvel::upstream
