#include "upstream/curl/library.hpp"

#include <dlfcn.h>

#include <mutex>

#include <openssl/opensslv.h>

#include "upstream/upstream_log.hpp"

namespace morvel::upstream {

namespace {

// The ABI versions the headers describe; libcurl's has been 4 since 2006.
constexpr const char* curl_soname = "libcurl.so.4";
static_assert(OPENSSL_VERSION_MAJOR == 3, "the OpenSSL library names below are those of OpenSSL 3");
constexpr const char* ssl_soname = "libssl.so.3";
constexpr const char* crypto_soname = "libcrypto.so.3";

CurlLibrary loaded;  // written once, under the once flag of load_curl

// Looks up each function by name in the library opened as `soname`; the first failure wins.
class Lookup {
public:
    explicit Lookup(const char* soname) : soname_(soname) {
        // Loaded for good: transfers and stores made with it live until the process ends.
        library_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (library_ == nullptr) {
            const char* reason = dlerror();
            fail(reason != nullptr ? reason : "not found");
        }
    }

    template <typename Function>
    void find(Function& into, const char* name) {
        if (library_ == nullptr) return;
        void* found = dlsym(library_, name);
        if (found == nullptr) {
            fail(std::string("no ") + name);
        } else {
            into = reinterpret_cast<Function>(found);
        }
    }

    const std::expected<void, std::string>& result() const { return result_; }

private:
    void fail(const std::string& reason) {
        if (result_) result_ = std::unexpected(std::string("cannot load ") + soname_ + ": " + reason);
        library_ = nullptr;
    }

    const char* soname_;
    void* library_ = nullptr;
    std::expected<void, std::string> result_;
};

std::expected<void, std::string> load() {
    CurlLibrary& f = loaded;
    Lookup curl(curl_soname);
    curl.find(f.global_init, "curl_global_init");
    curl.find(f.easy_init, "curl_easy_init");
    curl.find(f.easy_cleanup, "curl_easy_cleanup");
    curl.find(f.easy_reset, "curl_easy_reset");
    curl.find(f.easy_setopt, "curl_easy_setopt");
    curl.find(f.easy_getinfo, "curl_easy_getinfo");
    curl.find(f.easy_pause, "curl_easy_pause");
    curl.find(f.easy_strerror, "curl_easy_strerror");
    curl.find(f.multi_init, "curl_multi_init");
    curl.find(f.multi_cleanup, "curl_multi_cleanup");
    curl.find(f.multi_setopt, "curl_multi_setopt");
    curl.find(f.multi_add_handle, "curl_multi_add_handle");
    curl.find(f.multi_remove_handle, "curl_multi_remove_handle");
    curl.find(f.multi_socket_action, "curl_multi_socket_action");
    curl.find(f.multi_info_read, "curl_multi_info_read");
    curl.find(f.slist_append, "curl_slist_append");
    curl.find(f.slist_free_all, "curl_slist_free_all");
    curl.find(f.url, "curl_url");
    curl.find(f.url_cleanup, "curl_url_cleanup");
    curl.find(f.url_set, "curl_url_set");
    curl.find(f.url_get, "curl_url_get");
    curl.find(f.free, "curl_free");
    if (!curl.result()) return curl.result();

    Lookup crypto(crypto_soname);
    crypto.find(f.store_new, "X509_STORE_new");
    crypto.find(f.store_free, "X509_STORE_free");
    crypto.find(f.store_add_cert, "X509_STORE_add_cert");
    crypto.find(f.store_set_flags, "X509_STORE_set_flags");
    crypto.find(f.certificate_free, "X509_free");
    crypto.find(f.bio_new_mem_buf, "BIO_new_mem_buf");
    crypto.find(f.bio_free, "BIO_free");
    crypto.find(f.pem_read_certificate, "PEM_read_bio_X509");
    crypto.find(f.clear_errors, "ERR_clear_error");
    if (!crypto.result()) return crypto.result();

    Lookup ssl(ssl_soname);
    ssl.find(f.context_set_store, "SSL_CTX_set1_cert_store");
    if (!ssl.result()) return ssl.result();

    if (const CURLcode initialised = f.global_init(CURL_GLOBAL_DEFAULT); initialised != CURLE_OK) {
        return std::unexpected("cannot initialise libcurl: " + std::string(f.easy_strerror(initialised)));
    }
    return {};
}

}  // namespace

const std::expected<void, std::string>& load_curl() {
    static std::once_flag once;
    static std::expected<void, std::string> outcome;
    std::call_once(once, [] {
        outcome = load();
        if (!outcome) upstream_log().error("the HTTP client for TLS and proxies is unusable: {}", outcome.error());
    });
    return outcome;
}

const CurlLibrary& curl() { return loaded; }

}  // namespace morvel::upstream
