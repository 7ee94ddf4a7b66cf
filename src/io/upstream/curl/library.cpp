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
    Lookup crypto(crypto_soname);
    Lookup ssl(ssl_soname);
#define MORVEL_FIND(library, member, function) library.find(f.member, #function);
    MORVEL_LOADED_FUNCTIONS(MORVEL_FIND)
#undef MORVEL_FIND
    for (const Lookup* lookup : {&curl, &crypto, &ssl}) {
        if (!lookup->result()) return lookup->result();
    }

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
