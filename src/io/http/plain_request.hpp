// A request that arrived whole in the plain form that clients nearly always send, read without
// Beast's parser: a request line of an upper-case method, a target of visible ASCII and
// "HTTP/1.1"; plain fields (http/plain_fields.hpp) without Expect or Upgrade; a head of at most
// 4 KiB; a body only for a POST, of its Content-Length (up to the body limit), all of it at hand.
// Any other request is left to Beast's parser, which reads this form the same (a fuzz target
// holds the two readings equal).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace morvel::http {

struct PlainRequest {
    Request head;
    std::string body;
    std::size_t size = 0;   // of the head and the body at the start of the bytes
    bool keep_alive = true;  // no "Connection: close"
};

// Reads the request at the start of `bytes` into `request`, whose earlier contents go; false when
// it is not there whole in the plain form (`request` then holds nothing of use).
bool read_plain_request(std::string_view bytes, PlainRequest& request);

}  // namespace morvel::http
