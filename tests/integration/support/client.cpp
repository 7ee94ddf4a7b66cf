#include "client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace morvel::testing {
namespace {

std::string lower(std::string text) {
    // Going through unsigned char matters because tolower is undefined for negative values other
    // than EOF.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
    return text;
}

// Only references, so it must not outlive the send_request call that creates it.
struct Receiving {
    HttpResponse& response;
    const HttpRequest& request;
};

// The request's own callback sees the whole body so far, not just the new piece. Returning fewer
// bytes than were given makes curl stop, and the call ends with an error text.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& receiving = *static_cast<Receiving*>(user);
    receiving.response.body.append(data, size * count);
    if (receiving.request.on_body && !receiving.request.on_body(receiving.response.body)) return 0;  // abort
    return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& response = *static_cast<HttpResponse*>(user);
    const std::string line(data, size * count);
    if (line.starts_with("HTTP/")) {
        response.headers.clear();  // a new answer (after 100 Continue)
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        // Splits at the first colon, so a value such as a URL keeps its own. Trimming removes the
        // space before the value and the line ending after it. Repeated headers stay separate
        // entries.
        response.headers.emplace_back(lower(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return size * count;
}

}  // namespace

// Gives the first of repeated headers; an absent header is nullopt, which differs from an empty
// value.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    const std::string wanted = lower(std::string(name));
    for (const auto& [key, value] : headers) {
        if (key == wanted) return value;
    }
    return std::nullopt;
}

HttpResponse send_request(std::uint16_t port, const HttpRequest& request) {
    // A local static is initialised once even when several threads call, and before the first
    // handle is made.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
    HttpResponse response;
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + request.path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Ignores proxy settings from the environment, which could send loopback requests elsewhere.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // Prior knowledge starts HTTP/2 directly on the plain connection, without an upgrade from
    // HTTP/1.1.
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                     request.http2 ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE : CURL_HTTP_VERSION_1_1);
    // NOBODY keeps curl from waiting for the body that a HEAD answer announces. A GET with a body
    // needs its method set by name, since POSTFIELDS would turn it into a POST.
    if (request.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || request.body) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // curl does not copy the body, so the request must live until the transfer ends. The
        // explicit size lets it contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    curl_slist* headers = nullptr;
    for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    Receiving receiving{response, request};
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiving);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response);
    const CURLcode result = curl_easy_perform(curl);
    // Status, headers and body received before a failure are kept, so a test can time out on an
    // endless stream and still check what came.
    if (result != CURLE_OK) response.error = curl_easy_strerror(result);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    long version = 0;
    curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
    response.version = version == CURL_HTTP_VERSION_2_0 ? 2 : 11;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return response;
}

int connect_loopback(std::uint16_t port, int receive_buffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, because the TCP window scale is agreed in the handshake.
    if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string raw_exchange(std::uint16_t port, std::string_view bytes, bool half_close, std::chrono::milliseconds wait) {
    const int fd = connect_loopback(port);
    std::string received;
    if (fd >= 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (half_close) ::shutdown(fd, SHUT_WR);
        pollfd readable{fd, POLLIN, 0};
        char buffer[4096];
        // The wait starts anew for each read, so it limits silence, not the whole exchange.
        // Reading ends when the peer closes, fails or stays quiet that long.
        while (::poll(&readable, 1, static_cast<int>(wait.count())) > 0) {
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    return received;
}

}  // namespace morvel::testing
