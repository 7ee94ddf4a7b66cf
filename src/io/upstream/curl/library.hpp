// libcurl, and the OpenSSL calls that build the trust roots, loaded on first use: a service whose
// upstreams are all plain http never maps them, nor the dozen libraries libcurl pulls in (GnuTLS,
// Kerberos, LDAP, SSH and more: about 5 MiB of resident memory). Only types and declarations come
// from the headers; every call goes through the functions looked up here.
#pragma once

#include <expected>
#include <string>

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace morvel::upstream {

// The functions looked up: the library that has each (libcurl, or OpenSSL's libcrypto and libssl,
// the libraries libcurl speaks TLS with), the member that holds it and the function's own name.
#define MORVEL_LOADED_FUNCTIONS(X)                         \
    X(curl, global_init, curl_global_init)                 \
    X(curl, easy_init, curl_easy_init)                     \
    X(curl, easy_cleanup, curl_easy_cleanup)               \
    X(curl, easy_reset, curl_easy_reset)                   \
    X(curl, easy_setopt, curl_easy_setopt)                 \
    X(curl, easy_getinfo, curl_easy_getinfo)               \
    X(curl, easy_pause, curl_easy_pause)                   \
    X(curl, easy_strerror, curl_easy_strerror)             \
    X(curl, multi_init, curl_multi_init)                   \
    X(curl, multi_cleanup, curl_multi_cleanup)             \
    X(curl, multi_setopt, curl_multi_setopt)               \
    X(curl, multi_add_handle, curl_multi_add_handle)       \
    X(curl, multi_remove_handle, curl_multi_remove_handle) \
    X(curl, multi_socket_action, curl_multi_socket_action) \
    X(curl, multi_info_read, curl_multi_info_read)         \
    X(curl, slist_append, curl_slist_append)               \
    X(curl, slist_free_all, curl_slist_free_all)           \
    X(curl, url, curl_url)                                 \
    X(curl, url_cleanup, curl_url_cleanup)                 \
    X(curl, url_set, curl_url_set)                         \
    X(curl, url_get, curl_url_get)                         \
    X(curl, free, curl_free)                               \
    X(crypto, store_new, X509_STORE_new)                   \
    X(crypto, store_free, X509_STORE_free)                 \
    X(crypto, store_add_cert, X509_STORE_add_cert)         \
    X(crypto, store_set_flags, X509_STORE_set_flags)       \
    X(crypto, certificate_free, X509_free)                 \
    X(crypto, bio_new_mem_buf, BIO_new_mem_buf)            \
    X(crypto, bio_free, BIO_free)                          \
    X(crypto, pem_read_certificate, PEM_read_bio_X509)     \
    X(crypto, clear_errors, ERR_clear_error)               \
    X(ssl, context_set_store, SSL_CTX_set1_cert_store)

struct CurlLibrary {
#define MORVEL_LOADED_MEMBER(library, member, function) decltype(&::function) member;
    MORVEL_LOADED_FUNCTIONS(MORVEL_LOADED_MEMBER)
#undef MORVEL_LOADED_MEMBER
};

// Loads the libraries and initialises libcurl on the first call; the reason, logged once, when
// that fails. Safe from any thread.
const std::expected<void, std::string>& load_curl();

// The loaded functions; only once load_curl() has succeeded.
const CurlLibrary& curl();

// Frees what a loaded function made with the loaded function `Free`, for std::unique_ptr.
template <auto Free>
struct LibraryFree {
    template <class T>
    void operator()(T* pointer) const { (curl().*Free)(pointer); }
};

}  // namespace morvel::upstream
