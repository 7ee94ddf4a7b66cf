// The streamed body of a relayed pass-through answer: each upstream chunk is handed on as it
// arrives, unchanged. The upstream is read only when the client asks for more, and dropping this
// body (the client went away) drops the upstream transfer with it. A transport failure is thrown,
// so that the connection ends the answer as a failed body instead of a complete one.
#pragma once

#include <memory>

#include "http/message.hpp"
#include "upstream/client.hpp"

namespace morvel::service {

std::unique_ptr<http::BodyStream> relay_stream(std::unique_ptr<upstream::Body> upstream);

}  // namespace morvel::service
