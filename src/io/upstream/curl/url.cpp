/*
 * Reads addresses with curl's URL parser and takes them apart for the clients. parse_url_with_curl
 * fills its result in stages (normal form and usability, then the origin, then the plain target)
 * and returns early when a stage does not apply, leaving the later fields empty. redirect_target
 * sets two addresses on one handle, so that curl resolves the second against the first.
 */
#include "upstream/curl/url.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "upstream/curl/library.hpp"

namespace morvel::upstream {

namespace {

using UrlDeleter = LibraryFree<&CurlLibrary::url_cleanup>;
using CurlFree = LibraryFree<&CurlLibrary::free>;

// Null means that the part is absent as well as that reading it failed, so callers can test the
// pointer alone. The deleter gives the string back to curl's own free.
std::unique_ptr<char, CurlFree> url_part(CURLU* url, CURLUPart part, unsigned flags) {
    char* text = nullptr;
    if (curl().url_get(url, part, &text, flags) != CURLUE_OK) return nullptr;
    return std::unique_ptr<char, CurlFree>(text);
}

}  // namespace

std::optional<ParsedUrl> parse_url_with_curl(std::string_view text) {
    if (text.find('\0') != std::string_view::npos || !load_curl()) return std::nullopt;
    const std::unique_ptr<CURLU, UrlDeleter> url(curl().url());
    if (!url) return std::nullopt;
    const std::string owned(text);
    if (curl().url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
    const auto printed = url_part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    if (!printed) return std::nullopt;

    const auto scheme = url_part(url.get(), CURLUPART_SCHEME, 0);
    const auto host = url_part(url.get(), CURLUPART_HOST, 0);
    const std::string_view scheme_text = scheme ? scheme.get() : "";
    const bool web = scheme_text == "http" || scheme_text == "https";
    // Another scheme, such as ftp, still gives a result, but one marked unusable.
    ParsedUrl parsed{printed.get(), web && host && *host.get() != '\0', {}, std::nullopt};
    if (!parsed.usable) return parsed;

    const auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!port) return parsed;
    std::string host_text = host.get();
    parsed.origin = origin_of(scheme_text, host_text, port.get());

    const bool credentials = url_part(url.get(), CURLUPART_USER, 0) || url_part(url.get(), CURLUPART_PASSWORD, 0);
    // Bytes from 0x80 up fail this test whether char is signed or not.
    const bool plain_host = std::ranges::all_of(host_text, [](char c) { return c > 0x20 && c < 0x7f && c != '%'; });
    if (scheme_text != "http" || credentials || !plain_host) return parsed;
    const auto path = url_part(url.get(), CURLUPART_PATH, 0);
    if (!path) return parsed;
    const auto query = url_part(url.get(), CURLUPART_QUERY, 0);

    PlainTarget target;
    target.host_field = host_text;
    if (std::string_view(port.get()) != "80") (target.host_field += ':') += port.get();
    // Done after host_field is built, which keeps the brackets: "[::1]" with port 8080 gives
    // host_field "[::1]:8080" and host "::1".
    if (host_text.size() >= 2 && host_text.front() == '[') host_text = host_text.substr(1, host_text.size() - 2);
    target.host = std::move(host_text);
    target.port = port.get();
    target.target = path.get();
    if (query) (target.target += '?') += query.get();
    parsed.plain = std::move(target);
    return parsed;
}

std::optional<std::string> redirect_target(const std::string& from, const std::string& location) {
    if (location.find('\0') != std::string::npos || !load_curl()) return std::nullopt;
    const std::unique_ptr<CURLU, UrlDeleter> url(curl().url());
    if (!url || curl().url_set(url.get(), CURLUPART_URL, from.c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
    // The flags curl itself reads a Location with.
    if (curl().url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
        return std::nullopt;
    }
    const auto printed = url_part(url.get(), CURLUPART_URL, 0);
    if (!printed) return std::nullopt;
    return std::string(printed.get());
}

}  // namespace morvel::upstream
