#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include "../tls_upstream.hpp"
#include "upstream/curl/roots.hpp"

namespace morvel::upstream {
namespace {

int certificates_in(X509_STORE* store) {
    int count = 0;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
    }
    return count;
}

TEST(RootStore, HoldsTheCertificatesOfTheEmbeddedBundle) {
    const auto store = parse_roots(embedded_roots());
    ASSERT_TRUE(store) << store.error();
    EXPECT_GT(certificates_in(store->get()), 100);
}

TEST(RootStore, BundleWithoutCertificatesIsRefused) {
    for (const std::string text : {"", "not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
        EXPECT_FALSE(parse_roots(text)) << text;
    }
}

size_t collect(char* data, size_t, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, count);
    return count;
}

// A bare curl handle trusting only `roots` (the system store switched off as the client does).
CURLcode get_with_roots(const std::string& url, Roots& roots, std::string& body) {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &install_roots);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&roots));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    return result;
}

// The installed store decides alone: the private root is trusted only when it is in the store, and
// a bundle without certificates trusts nothing.
TEST(RootStore, InstalledStoreIsTheOnlyTrust) {
    test::TlsUpstream upstream;
    Roots private_root(upstream.root_pem());
    Roots embedded(embedded_roots());
    Roots empty("");

    std::string body;
    EXPECT_EQ(get_with_roots(upstream.url("/"), private_root, body), CURLE_OK);
    EXPECT_EQ(body, "secure");
    EXPECT_EQ(get_with_roots(upstream.url("/"), embedded, body), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(get_with_roots(upstream.url("/"), empty, body), CURLE_SSL_CACERT_BADFILE);
    EXPECT_EQ(upstream.handshakes(), 1);
}

}  // namespace
}  // namespace morvel::upstream
