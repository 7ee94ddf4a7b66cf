#include "upstream/failure.hpp"

namespace morvel::upstream {

namespace {

// `url` (in normal form) with the password of its user information, if any, as "***": the
// descriptions reach clients and the log.
std::string without_password(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const std::size_t authority = scheme_end + 3;
    const std::string_view rest = url.substr(authority, url.find_first_of("/?#", authority) - authority);
    const auto at = rest.rfind('@');
    const auto colon = rest.substr(0, at == std::string_view::npos ? 0 : at).find(':');
    if (colon == std::string_view::npos) return std::string(url);
    std::string masked(url.substr(0, authority + colon + 1));
    masked += "***";
    masked += url.substr(authority + at);
    return masked;
}

}  // namespace

std::string describe_failure(std::string_view kind, std::string_view url) {
    std::string text(kind);
    text += " for url (";
    text += without_password(url);
    text += ')';
    return text;
}

}  // namespace morvel::upstream
