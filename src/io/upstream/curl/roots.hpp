// The trust roots of every upstream TLS connection: the root certificate bundle embedded in the
// binary, parsed once, on the first TLS connection, into one OpenSSL store that every connection
// shares. Parsing it only when needed keeps the store and the code that builds it out of the
// memory of a service that never speaks TLS.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "upstream/curl/library.hpp"

namespace morvel::upstream {

using RootStore = std::unique_ptr<X509_STORE, LibraryFree<&CurlLibrary::store_free>>;

// The certificates of a PEM bundle; fails when it holds none or OpenSSL cannot be loaded.
std::expected<RootStore, std::string> parse_roots(std::string_view pem);

// The bundle embedded at build time (ca_bundle.S).
std::string_view embedded_roots();

// A bundle parsed on first use.
class Roots {
public:
    explicit Roots(std::string_view pem) : pem_(pem) {}
    // The store, or nothing when the bundle holds no certificate. Safe from any thread: the
    // drivers of all workers share one.
    X509_STORE* store();

private:
    std::string_view pem_;
    std::once_flag parsed_;
    RootStore store_;
};

// For CURLOPT_SSL_CTX_FUNCTION with the Roots as CURLOPT_SSL_CTX_DATA: makes its store the only
// trust roots of the TLS context curl is about to use, for the server and for an HTTPS proxy. Fails
// the connection when there is no store.
CURLcode install_roots(CURL* easy, void* ssl_ctx, void* roots);

}  // namespace morvel::upstream
