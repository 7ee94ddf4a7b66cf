// An endpoint's apiKey reaches its upstream and nothing else: no log line at any level, no error
// text and no answer shows it, across successful exchanges, upstream failures, redirects, bad
// addresses, the model list, the completions relay and reloads. A key that cannot be a header
// value fails before any connection is made. And the service listens on 127.0.0.1 alone.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/client.hpp"
#include "mock_upstream.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

// Plants a recognisable key in the configuration, drives the proxy through many kinds of success
// and failure, and searches all that the clients saw and all that the process printed for that
// key. An absence proves little by itself, so the search comes after checks that the key was
// really sent, that the expected errors occurred and that the detailed log levels were written.
// Keys that cannot stand in a header are tested apart, against an upstream that must see no
// connection. The last test looks at the sockets the service listens on.
constexpr const char* kKey = "sk-morvel-7f3a9c1e-SECRET";
constexpr const char* kJson = "Content-Type: application/json";

// The model gets the same id as its endpoint, so the model named in a request picks the endpoint.
// The key is pasted into the JSON as it is, so an escape in it is decoded by whoever parses the
// document.
std::string endpoint(const std::string& id, const std::string& url, const std::string& adapter,
                     const std::string& key = kKey) {
    return R"({"id":")" + id + R"(","upstreamUrl":")" + url + R"(","adapter":")" + adapter + R"(","apiKey":")" + key +
           R"(","models":[{"id":")" + id + R"("}]})";
}

std::string chat(const std::string& model, bool stream = false) {
    return R"({"model":")" + model + R"(","stream":)" + (stream ? "true" : "false") +
           R"(,"messages":[{"role":"user","content":"hi"}]})";
}

// Everything a client saw of one answer.
std::string seen(const HttpResponse& response) {
    std::string all = std::to_string(response.status) + " " + response.error + "\n";
    for (const auto& [name, value] : response.headers) all += name + ": " + value + "\n";
    return all + response.body;
}

// Joins both output streams, so a line counts wherever it was printed. The order between the two
// is lost, which the searches do not need.
std::vector<std::string> all_output(const ProxyProcess& proxy) {
    auto lines = proxy.stdout_lines();
    const auto errors = proxy.stderr_lines();
    lines.insert(lines.end(), errors.begin(), errors.end());
    return lines;
}

TEST(Secrets, KeyAppearsInNoLogLineErrorTextOrAnswer) {
    MockUpstream upstream;
    MockUpstream elsewhere;  // another origin (port): a redirect there must not carry the key
    upstream.answer_with([&](const RecordedRequest& request) {
        if (request.target == "/redirect") {
            // A 307 has the request repeated with its method and body, so the other origin gets
            // the full request and its headers can be checked.
            return MockAnswer{.status = 307, .headers = {{"Location", elsewhere.url("/target")}}};
        }
        // The redirect leads back to itself, so following it has to end in a redirect error.
        if (request.target == "/loop") return MockAnswer{.status = 302, .headers = {{"Location", "/loop"}}};
        // The upstream's own error body is passed on to the client; "bad key" is looked for below.
        if (request.target == "/refused") return MockAnswer{.status = 401, .chunks = {R"({"error":"bad key"})"}};
        if (request.target == "/inline/chat/completions") {
            return MockAnswer{.headers = {{"Content-Type", "text/event-stream"}},
                              .chunks = {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"hi\"}}]}\n\n"}};
        }
        return MockAnswer{.headers = {{"Content-Type", "application/json"}},
                          .chunks = {R"({"choices":[{"index":0,"message":{"role":"assistant","content":"ok"}}]})"}};
    });
    // Each endpoint stands for one outcome. "down" points at port 1, where no server is expected,
    // and the last three have addresses from which no request can be built: no scheme, a scheme
    // other than HTTP, and no host.
    const std::string config =
        R"({"endpoints":[)" + endpoint("ok", upstream.url("/v1/chat/completions"), "openai-pass-through") + "," +
        endpoint("inline", upstream.url("/inline/chat/completions"), "inline-xml-tools") + "," +
        endpoint("down", "http://127.0.0.1:1/v1/chat/completions", "openai-pass-through") + "," +
        endpoint("redirect", upstream.url("/redirect"), "openai-pass-through") + "," +
        endpoint("loop", upstream.url("/loop"), "inline-xml-tools") + "," +
        endpoint("refused", upstream.url("/refused"), "inline-xml-tools") + "," +
        endpoint("no-scheme", "127.0.0.1/v1/chat/completions", "openai-pass-through") + "," +
        endpoint("ftp", "ftp://127.0.0.1/v1/chat/completions", "openai-pass-through") + "," +
        endpoint("no-host", "http:///v1/chat/completions", "inline-xml-tools") + "]}";
    // At trace level the detailed lines are printed too, and those are the ones likeliest to show
    // a header.
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config}, {"SPDLOG_LEVEL", "trace"}});

    std::vector<HttpResponse> answers;
    for (const bool http2 : {false, true}) {
        for (const char* model : {"ok", "inline", "down", "redirect", "loop", "refused", "no-scheme", "ftp", "no-host"}) {
            answers.push_back(send_request(proxy->port(), {.method = "POST", .path = "/v1/chat/completions",
                                                           .headers = {kJson}, .body = chat(model), .http2 = http2}));
        }
        answers.push_back(send_request(proxy->port(), {.method = "POST", .path = "/v1/chat/completions",
                                                       .headers = {kJson}, .body = chat("inline", true), .http2 = http2}));
        answers.push_back(send_request(proxy->port(), {.path = "/v1/models", .http2 = http2}));
        answers.push_back(send_request(proxy->port(), {.method = "POST", .path = "/v1/completions",
                                                       .body = R"({"prompt":"hi"})", .http2 = http2}));
        // Two documents that are refused, then the first one again.
        for (const std::string& document :
             {R"({"endpoints":[{"id":"x","upstreamUrl":"u","apiKey":")" + std::string(kKey) + R"(","apiKey":")" +
                  std::string(kKey) + R"("}]})",
              R"({"endpoints":[{"id":"x","upstreamUrl":"u","apiKey":")" + std::string(kKey) + R"(","models":[{"id":5}]}]})",
              config}) {
            // The first document repeats apiKey and the second has a number as model id. Both hold
            // the key, so an error text that quoted its input would show it. The original document
            // comes last, so the HTTP/2 round starts from the same endpoints.
            answers.push_back(send_request(proxy->port(), {.method = "POST", .path = "/admin/reload",
                                                           .headers = {kJson}, .body = document, .http2 = http2}));
        }
    }

    raw_exchange(proxy->port(), "not http\r\n\r\n");  // a connection failure, logged at trace level

    // The runs went where they should: the key reached the upstream, the failures happened.
    bool key_sent = false;
    // One request with the key is enough: it shows that the key was in use and could have leaked.
    for (const auto& request : upstream.requests()) key_sent |= request.header("authorization") == "Bearer " + std::string(kKey);
    EXPECT_TRUE(key_sent);
    // Without this the loop below would pass over an empty list and prove nothing.
    ASSERT_FALSE(elsewhere.requests().empty());
    for (const auto& request : elsewhere.requests()) EXPECT_EQ(request.header("authorization"), std::nullopt) << "sent across origins";
    const auto texts = [&] {
        std::string all;
        for (const auto& answer : answers) all += seen(answer) + "\n";
        return all;
    }();
    // Each text comes from a different outcome: refused connection, redirect loop, bad address,
    // upstream refusal, model list and rejected reload. If one is missing, that path was not
    // exercised and the search for the key would say nothing about it.
    for (const char* expected : {"upstream HTTP error: error sending request for url (http://127.0.0.1:1/",
                                 "upstream HTTP error: error following redirect for url (", "upstream HTTP error: builder error",
                                 "bad key", R"("owned_by":"ok")", "duplicate field `apiKey`"}) {
        EXPECT_NE(texts.find(expected), std::string::npos) << expected << " not among the answers:\n" << texts;
    }
    // The connection failure's trace line is written after the connection has closed.
    proxy->wait_for_stdout_containing("TRACE morvel_proxy::http");
    const auto lines = all_output(*proxy);
    // Shows that the detailed lines were really printed; with a quieter log the search below would
    // pass without meaning.
    for (const char* level : {"TRACE morvel_proxy::http", "DEBUG morvel_proxy::upstream", "started processing request",
                              "ERROR request{"}) {
        EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) { return line.find(level) != std::string::npos; }))
            << level;
    }

    EXPECT_EQ(texts.find(kKey), std::string::npos) << texts;
    for (const auto& line : lines) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
}

TEST(Secrets, KeyThatCannotBeAHeaderValueFailsBeforeAnyConnection) {
    MockUpstream upstream;
    // The first two keys hold JSON escapes, which turn into a control character and a line break
    // when the proxy parses them. The third holds the byte 0x7F itself, which JSON allows
    // unescaped.
    const std::string config = R"({"endpoints":[)" +
                               endpoint("ctl", upstream.url("/v1/chat/completions"), "openai-pass-through", R"(sk-ctl\u0001x)") +
                               "," +
                               endpoint("crlf", upstream.url("/v1/chat/completions"), "inline-xml-tools",
                                        R"(sk-crlf\r\nX-Injected: 1)") +
                               "," +
                               endpoint("del", upstream.url("/v1/chat/completions"), "inline-xml-tools", "sk-del\x7f") +
                               "]}";
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config}, {"SPDLOG_LEVEL", "trace"}});
    const std::string url = "for url (" + upstream.url("/v1/chat/completions") + ")";
    for (const bool http2 : {false, true}) {
        for (const char* model : {"ctl", "crlf", "del"}) {
            const auto response = send_request(proxy->port(), {.method = "POST", .path = "/v1/chat/completions",
                                                               .headers = {kJson}, .body = chat(model), .http2 = http2});
            EXPECT_EQ(response.status, 502) << model;
            // Compared in full and not searched, so the text has no room for any part of the key.
            EXPECT_EQ(response.body, "upstream HTTP error: builder error " + url) << model;
        }
        const auto relayed = send_request(proxy->port(), {.method = "POST", .path = "/v1/completions",
                                                          .body = R"({"prompt":"hi"})", .http2 = http2});
        EXPECT_EQ(relayed.status, 502);
        // The completions route gives the same error without the "upstream HTTP error: " prefix,
        // and with its own path in the address.
        EXPECT_EQ(relayed.body, "builder error for url (" + upstream.url("/v1/completions") + ")");
    }
    // Counts connections, not requests: a key found bad only after connecting would show here.
    EXPECT_EQ(upstream.connections(), 0);
    for (const auto& line : all_output(*proxy)) {
        // Looks for the readable beginnings of the keys, since a log might print the odd
        // characters escaped and a search for the whole key would miss that.
        for (const char* part : {"sk-ctl", "sk-crlf", "sk-del", "X-Injected"}) EXPECT_EQ(line.find(part), std::string::npos) << line;
    }
}

// The listening sockets the kernel lists for `port`: "address:port" in /proc/net/tcp{,6} form.
std::vector<std::string> listeners(const char* table, std::uint16_t port) {
    std::ifstream file(table);
    std::vector<std::string> found;
    std::string line;
    std::getline(file, line);  // column titles
    char wanted[8];
    // The kernel writes the port as four upper-case hex digits, so 8080 is looked for as ":1F90";
    // with the ending zero that is 6 of the 8 bytes.
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is a listening socket. Other states are passed over, so connections left from
        // earlier requests to the same port do not count.
        if (state == "0A" && local.ends_with(wanted)) found.push_back(local);
    }
    return found;
}

TEST(Secrets, ServiceListensOnIpv4LoopbackAlone) {
    const auto proxy = ProxyProcess::serving();
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(proxy->port());
    address.sin6_addr = in6addr_loopback;
    // Where IPv6 is missing, the socket call fails and so does connecting on its result, so the
    // check holds there too.
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "reachable on [::1]";
    ::close(fd);
    // No other address is tried by connecting (tests reach only loopback); the kernel's table of
    // listening sockets shows the one the service has: 127.0.0.1 (0100007F) and nothing else.
    EXPECT_EQ(listeners("/proc/net/tcp", proxy->port()),
              std::vector<std::string>{"0100007F:" + [&] {
                  // The address part reads backwards because the kernel prints the four bytes as
                  // one number, which on a little-endian machine turns 7F 00 00 01 into 0100007F.
                  // The port is printed in its usual order.
                  char hex[8];
                  std::snprintf(hex, sizeof hex, "%04X", proxy->port());
                  return std::string(hex);
              }()});
    // IPv6 sockets have their own table. One listening on all addresses, IPv4 included, would be
    // listed there and be missed by the check above.
    EXPECT_TRUE(listeners("/proc/net/tcp6", proxy->port()).empty());
}

}  // namespace
}  // namespace morvel::testing
