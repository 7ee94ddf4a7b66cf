// The trust roots of every upstream TLS connection: the root certificate bundle embedded in the
// binary, parsed once into one OpenSSL store that every connection shares.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

namespace morvel::upstream {

struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using RootStore = std::unique_ptr<X509_STORE, StoreDeleter>;

// The certificates of a PEM bundle; fails when it holds none.
std::expected<RootStore, std::string> parse_roots(std::string_view pem);

// The bundle embedded at build time (ca_bundle.S).
std::string_view embedded_roots();

// For CURLOPT_SSL_CTX_FUNCTION with the X509_STORE as CURLOPT_SSL_CTX_DATA: makes the store the
// only trust roots of the TLS context curl is about to use, for the server and for an HTTPS proxy.
CURLcode install_roots(CURL* easy, void* ssl_ctx, void* store);

}  // namespace morvel::upstream
