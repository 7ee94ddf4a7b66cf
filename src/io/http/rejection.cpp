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

Response json_rejection(const json::Error& error) {
    if (error.is_data()) {
        return Response::text(422, "Failed to deserialize the JSON body into the target type: " + error.text_with_path());
    }
    return Response::text(400, "Failed to parse the request body as JSON: " + error.text_with_path());
}

}  // namespace morvel::http
