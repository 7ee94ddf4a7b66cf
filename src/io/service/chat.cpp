#include "service/chat.hpp"

#include "adapters/adapter_kind.hpp"
#include "chat/decode.hpp"
#include "chat/other_members.hpp"
#include "chat/routing.hpp"
#include "service/inline_xml_tools/serve.hpp"
#include "service/json_body.hpp"
#include "service/pass_through/serve.hpp"

namespace morvel::service {
namespace {

// A failure after decoding answers 502 with its text as plain text, not as a JSON error object
// (contract: plain-text 502 answers).
http::Response error_response(const chat::ProxyError& error) { return http::Response::text(502, error.display()); }

}  // namespace

asio::awaitable<http::Response> handle_chat_completions(const ProxyState& state, http::Request request) {
    auto decoded = chat::decode_chat_request(request.body);
    if (!decoded) co_return json_body_rejection(decoded.error());

    // Read access from routing until the adapter's response is ready; a streamed body flows on
    // after it is released.
    auto catalogue = state.catalogue->try_read();
    if (!catalogue) catalogue.emplace(co_await state.catalogue->read());
    auto route = chat::resolve_route(**catalogue, decoded->model);
    if (!route) co_return error_response(route.error());
    const config::ResolvedRoute& resolved = **route;
    // The client's other members are read again from the body only for an endpoint that forwards
    // them; then the decoded record holds all that is needed.
    if (resolved.endpoint.forward_extra_keys) chat::read_other_members(request.body, *decoded);
    request.body = {};

    AdapterResult result;
    switch (resolved.adapter_kind) {
        case adapters::AdapterKind::PassThrough:
            result = co_await serve_pass_through(std::move(*decoded), resolved, *state.client);
            break;
        case adapters::AdapterKind::InlineXmlTools:
            result = co_await serve_inline_xml_tools(std::move(*decoded), resolved, *state.client);
            break;
        case adapters::AdapterKind::Unknown:
            co_return error_response(adapters::unknown_adapter(resolved.endpoint.adapter));
    }
    catalogue->release();
    if (!result) co_return error_response(result.error());
    co_return std::move(*result);
}

}  // namespace morvel::service
