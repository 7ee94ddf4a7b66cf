// Building blocks of the chat-pipeline tests: configuration documents with endpoints pointing at
// mock upstreams, and JSON POSTs to the service.
#pragma once

#include <string>
#include <vector>

#include "client.hpp"

namespace morvel::testing {

// One endpoint object; `extra` holds further members, each with its leading comma.
inline std::string endpoint_json(const std::string& url, const std::string& adapter, const std::string& models = "m",
                                 const std::string& extra = "") {
    return R"({"id":"e","upstreamUrl":")" + url + R"(","adapter":")" + adapter + R"(","models":[{"id":")" + models +
           R"("}])" + extra + "}";
}

inline std::string config_json(const std::vector<std::string>& endpoints, const std::string& profiles = "{}") {
    std::string out = R"({"profiles":)" + profiles + R"(,"endpoints":[)";
    for (std::size_t i = 0; i < endpoints.size(); ++i) out += (i ? "," : "") + endpoints[i];
    return out + "]}";
}

inline HttpRequest json_post(const std::string& path, std::string body, bool http2 = false) {
    return {.method = "POST", .path = path, .headers = {"Content-Type: application/json"}, .body = std::move(body),
            .http2 = http2};
}

}  // namespace morvel::testing
