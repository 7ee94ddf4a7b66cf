#include "upstream/curl/roots.hpp"

#include <climits>

extern "C" const char morvel_ca_bundle[];
extern "C" const char morvel_ca_bundle_end[];

namespace morvel::upstream {

std::expected<RootStore, std::string> parse_roots(std::string_view pem) {
    if (pem.size() > INT_MAX) return std::unexpected(std::string("root certificate bundle too large"));
    if (const auto& loaded = load_curl(); !loaded) return std::unexpected(loaded.error());
    const CurlLibrary& ssl = curl();
    RootStore store(ssl.store_new());
    const std::unique_ptr<BIO, LibraryFree<&CurlLibrary::bio_free>> input(
        ssl.bio_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!store || !input) return std::unexpected(std::string("cannot allocate the root certificate store"));
    int added = 0;
    while (const std::unique_ptr<X509, LibraryFree<&CurlLibrary::certificate_free>> certificate{
               ssl.pem_read_certificate(input.get(), nullptr, nullptr, nullptr)}) {
        if (ssl.store_add_cert(store.get(), certificate.get()) == 1) ++added;
    }
    ssl.clear_errors();  // the end of the bundle reads as a "no start line" error
    if (added == 0) return std::unexpected(std::string("no root certificate in the bundle"));
    // Curl sets this on the stores it builds itself: a certificate of the bundle is trusted even
    // when it is not self-signed.
    ssl.store_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

std::string_view embedded_roots() {
    return std::string_view(morvel_ca_bundle, static_cast<std::size_t>(morvel_ca_bundle_end - morvel_ca_bundle));
}

X509_STORE* Roots::store() {
    std::call_once(parsed_, [this] {
        if (auto parsed = parse_roots(pem_)) store_ = std::move(*parsed);
    });
    return store_.get();
}

CURLcode install_roots(CURL*, void* ssl_ctx, void* roots) {
    X509_STORE* store = static_cast<Roots*>(roots)->store();
    if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
    // Replaces whatever store curl prepared; the context holds its own reference to ours.
    curl().context_set_store(static_cast<SSL_CTX*>(ssl_ctx), store);
    return CURLE_OK;
}

}  // namespace morvel::upstream
