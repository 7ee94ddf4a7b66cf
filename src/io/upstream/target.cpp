#include "upstream/target.hpp"

#include <algorithm>
#include <memory>

#include <curl/curl.h>

namespace morvel::upstream {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlFree {
    void operator()(char* text) const { curl_free(text); }
};

std::unique_ptr<char, CurlFree> url_part(CURLU* url, CURLUPart part, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return nullptr;
    return std::unique_ptr<char, CurlFree>(text);
}

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    const std::string owned(text);
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
    const auto printed = url_part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
    if (!printed) return std::nullopt;

    const auto scheme = url_part(url.get(), CURLUPART_SCHEME, 0);
    const auto host = url_part(url.get(), CURLUPART_HOST, 0);
    const bool web = scheme && (std::string_view(scheme.get()) == "http" || std::string_view(scheme.get()) == "https");
    return ParsedUrl{printed.get(), web && host && *host.get() != '\0'};
}

std::optional<ParsedUrl> ParsedUrls::parse(std::string_view text) {
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = known_.find(text); found != known_.end()) return found->second;
    }
    std::optional<ParsedUrl> parsed = parse_url(text);
    const std::lock_guard lock(mutex_);
    if (known_.size() >= kept) known_.clear();
    known_.emplace(std::string(text), parsed);
    return parsed;
}

bool is_header_value(std::string_view value) {
    return std::ranges::all_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
    });
}

}  // namespace morvel::upstream
