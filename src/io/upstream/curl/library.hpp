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

struct CurlLibrary {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_pause) easy_pause;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_setopt) multi_setopt;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_socket_action) multi_socket_action;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_free) free;

    // OpenSSL, the library libcurl speaks TLS with.
    decltype(&::X509_STORE_new) store_new;
    decltype(&::X509_STORE_free) store_free;
    decltype(&::X509_STORE_add_cert) store_add_cert;
    decltype(&::X509_STORE_set_flags) store_set_flags;
    decltype(&::X509_free) certificate_free;
    decltype(&::BIO_new_mem_buf) bio_new_mem_buf;
    decltype(&::BIO_free) bio_free;
    decltype(&::PEM_read_bio_X509) pem_read_certificate;
    decltype(&::ERR_clear_error) clear_errors;
    decltype(&::SSL_CTX_set1_cert_store) context_set_store;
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
