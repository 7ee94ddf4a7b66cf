/*
 * Answers the health check and the model list, and swaps in a new configuration. The list and the
 * reload meet at the shared catalogue, which the first reads under a read guard and the second
 * replaces under a write guard.
 */
#include "service/endpoints.hpp"

#include "config/parse.hpp"
#include "json/value_writer.hpp"
#include "service/json_body.hpp"

namespace morvel::service {

asio::awaitable<http::Response> health(http::Request) {
    co_return http::Response::text(200, R"({"status":"ok"})", "application/json");
}

asio::awaitable<http::Response> list_models(ProxyState state, http::Request) {
    std::string body = R"({"object":"list","data":[)";
    {
        // The inner block ends the read access before the response is built.
        const auto catalogue = co_await state.catalogue->read();
        bool first = true;
        for (const config::EndpointConfig& endpoint : catalogue->endpoints) {
            for (const config::ModelConfig& model : endpoint.models) {
                // The flag spans both loops, so commas also separate models of different
                // endpoints, and an endpoint without models adds none.
                if (!first) body += ',';
                first = false;
                body += R"({"id":)";
                json::write_string(body, model.id);
                body += R"(,"object":"model","owned_by":)";
                json::write_string(body, endpoint.id);
                body += '}';
            }
        }
    }
    body += "]}";
    co_return http::Response::text(200, std::move(body), "application/json");
}

asio::awaitable<http::Response> reload(ProxyState state, http::Request request) {
    auto document = config::parse_proxy_config(request.body);
    if (!document) co_return json_body_rejection(document.error());
    // Built before write access is requested, which keeps the exclusive section down to the
    // replacement; a rejected body has already returned and leaves the old catalogue in place.
    config::EndpointCatalogue fresh = config::build_catalogue(*std::move(document));
    {
        // Waits for the requests that hold the catalogue (contract: reload waits for requests in flight).
        auto catalogue = co_await state.catalogue->write();
        catalogue.replace(std::move(fresh));
    }
    co_return http::Response::text(200, R"({"reloaded":true})", "application/json");
}

}  // namespace morvel::service
