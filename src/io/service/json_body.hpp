// The rejections of a JSON request body that does not decode: 400 for text that is not one
// well-formed JSON document, 422 for a document that does not fit the records.
#pragma once

#include "http/message.hpp"
#include "json/error.hpp"

namespace morvel::service {

inline http::Response json_body_rejection(const json::Error& error) {
    if (error.is_data()) {
        return http::Response::text(422, "Failed to deserialize the JSON body into the target type: " + error.text_with_path());
    }
    return http::Response::text(400, "Failed to parse the request body as JSON: " + error.text_with_path());
}

}  // namespace morvel::service
