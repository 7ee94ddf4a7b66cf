/*
 * Builds the fixed-text 415 and 413 answers, and a 400 answer that ends with the caller's cause,
 * copied into the body.
 */
#include "http/rejection.hpp"

#include <string>

namespace morvel::http {

Response unsupported_media_type() {
    return Response::text(415, "Expected request with `Content-Type: application/json`");
}

Response body_too_large() { return Response::text(413, "Failed to buffer the request body: length limit exceeded"); }

Response body_unreadable(std::string_view cause) {
    return Response::text(400, "Failed to buffer the request body: " + std::string(cause));
}

}  // namespace morvel::http
