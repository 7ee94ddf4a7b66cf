/*
 * Words a failed exchange: once the response head has arrived, any curl code counts as a body
 * error, even one for too many redirects.
 */
#include "upstream/failure.hpp"

namespace morvel::upstream {

std::string describe_failure(std::string_view kind, std::string_view url) {
    std::string text(kind);
    text += " for url (";
    text += url;
    text += ')';
    return text;
}

std::string_view failure_kind(CURLcode code, bool head_received) {
    if (head_received) return body_error;
    if (code == CURLE_TOO_MANY_REDIRECTS) return redirect_error;
    return sending_error;
}

}  // namespace morvel::upstream
