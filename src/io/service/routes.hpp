// The route table of the service, every handler bound to the shared state.
#pragma once

#include "http/router.hpp"
#include "service/state.hpp"

namespace morvel::service {

http::Router make_routes(const ProxyState& state, access::LocalRequestRule local_rule, std::size_t body_limit);

}  // namespace morvel::service
