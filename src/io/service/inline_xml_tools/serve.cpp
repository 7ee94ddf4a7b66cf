/*
 * Runs one exchange for the inline tool adapter: build the upstream body, send it, then choose
 * among three kinds of answer. A status outside 2xx is relayed, a streamed answer is wrapped in a
 * converting body, and any other is read whole and converted at once. The status check comes
 * first, so an error answer is never put through the converters.
 */
#include "service/inline_xml_tools/serve.hpp"

#include "adapters/inline_xml_tools/prompt.hpp"
#include "adapters/inline_xml_tools/whole.hpp"
#include "http/content_type.hpp"
#include "service/inline_xml_tools/event_stream_body.hpp"
#include "system/stamps.hpp"
#include "text/utf8.hpp"
#include "upstream/send_upstream.hpp"

namespace morvel::service {

asio::awaitable<AdapterResult> serve_inline_xml_tools(chat::ChatCompletionRequest&& request, const config::ResolvedRoute& route,
                                                      upstream::Client& client) {
    std::string body = adapters::inline_xml_tools::build_upstream_body(request, route.profile, system::system_stamps());
    auto answer = co_await upstream::send_upstream(client, route.endpoint.upstream_url, std::move(body), true,
                                                   route.endpoint.api_key);
    if (!answer) co_return std::unexpected(std::move(answer.error()));

    http::Response response;
    if (answer->status < 200 || answer->status > 299) {
        // Relayed with its own status, its body as text, and no Content-Type (contract: upstream
        // error statuses are answers; inline error bodies without Content-Type).
        auto bytes = co_await answer->body->read_all();
        response.status = answer->status;
        // If reading the error body fails, the client still gets the upstream's status, with an
        // empty body.
        if (bytes) response.body = text::decode_utf8_lossy(std::move(*bytes));
        co_return response;
    }

    // Either sign is enough: the client asked for a stream, or the upstream announces one unasked.
    if (request.stream == true || http::announces_event_stream(answer->headers.find("content-type"))) {
        response.headers.add("content-type", "text/event-stream");
        response.headers.add("cache-control", "no-cache");
        // The upstream body moves into the response, so the transfer goes on after this coroutine
        // returns.
        response.stream = convert_event_stream(std::move(answer->body), route, std::move(request.model));
        co_return response;
    }

    auto bytes = co_await answer->body->read_all();
    // Nothing has gone to the client yet, so a broken read can still become a proper error result,
    // unlike a failure in the middle of a stream.
    if (!bytes) co_return std::unexpected(chat::ProxyError::upstream(std::move(bytes.error())));
    response.headers.add("content-type", "application/json");
    response.body = adapters::inline_xml_tools::convert_whole_response(
        text::decode_utf8_lossy(std::move(*bytes)), request.model, *route.tool_call_pattern, system::system_stamps());
    co_return response;
}

}  // namespace morvel::service
