/*
 * Creates a root and a leaf certificate in memory and serves HTTPS with the leaf from one
 * background thread. The constructor prepares the context and the listening socket before it
 * starts the thread, and the destructor closes the socket only after joining it, so serve() uses
 * both without a lock. Connections are handled one after another. The handshake count is written
 * by the thread and read by the test, which is why it is atomic.
 */
#include "tls_upstream.hpp"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace morvel::test {

namespace {

using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using Certificate = std::unique_ptr<X509, void (*)(X509*)>;

// The checks run in the constructor before the thread exists, so a failed one surfaces as an
// exception in the test that creates the object.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test TLS upstream: ") + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key");
    return key;
}

// X509_add_ext stores a copy, so the local extension is still ours to free. The index -1 appends
// it after those already present.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr && X509_add_ext(certificate, extension, -1) == 1, "extension");
    X509_EXTENSION_free(extension);
}

// A certificate for `key` named `name`, signed by `issuer_key` (itself when `issuer` is null).
Certificate new_certificate(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
    Certificate certificate(X509_new(), X509_free);
    X509* c = certificate.get();
    check(c != nullptr && X509_set_version(c, X509_VERSION_3) == 1, "certificate");
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // Validity starts an hour in the past, so the certificate is already valid at its first use,
    // and ends a day from now.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    // Chain building compares this name with the subject of the issuer. A root names itself, so
    // its subject has to be set before this line.
    X509_set_issuer_name(c, X509_get_subject_name(issuer != nullptr ? issuer : c));
    X509_set_pubkey(c, key);
    // A verifier accepts the root as a signer because of CA:TRUE and keyCertSign. The leaf carries
    // the address as an IP entry, since a client that connects by address checks it against such
    // entries.
    if (issuer == nullptr) {
        add_extension(c, c, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(c, issuer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(c, issuer, NID_subject_alt_name, "IP:127.0.0.1");
    }
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above. X509_sign returns the signature's size, hence the test for more than zero.
    check(X509_sign(c, issuer_key, EVP_sha256()) > 0, "signature");
    return certificate;
}

std::string pem_of(X509* certificate) {
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, certificate);
    char* data = nullptr;
    // `data` points into the BIO's own buffer, which is not null-terminated, so the string is
    // copied by size before the BIO is freed.
    const long size = BIO_get_mem_data(out, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(out);
    return pem;
}

}  // namespace

TlsUpstream::TlsUpstream() : context_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
    check(context_ != nullptr, "context");
    const Key root_key = new_key();
    const Certificate root = new_certificate(root_key.get(), "morvel test root", nullptr, root_key.get(), 1);
    const Key leaf_key = new_key();
    const Certificate leaf = new_certificate(leaf_key.get(), "127.0.0.1", root.get(), root_key.get(), 2);
    root_pem_ = pem_of(root.get());
    // The context takes its own references, so the local keys and certificates may be freed when
    // the constructor returns. The root is not added, and a client has to hold it already.
    check(SSL_CTX_use_certificate(context_.get(), leaf.get()) == 1 &&
              SSL_CTX_use_PrivateKey(context_.get(), leaf_key.get()) == 1,
          "server identity");

    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind. getsockname then overwrites
    // `address` with the real port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    check(listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
              ::listen(listener_, 16) == 0 &&
              ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0,
          "listener");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

TlsUpstream::~TlsUpstream() {
    ::shutdown(listener_, SHUT_RDWR);  // ends the blocking accept
    // Joining before the close keeps the thread from calling accept on a descriptor that is closed
    // or already reused. A silent client can delay this until its read times out.
    thread_.join();
    ::close(listener_);
}

// `path` follows the port directly, so it must begin with a slash.
std::string TlsUpstream::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void TlsUpstream::serve() {
    for (;;) {
        const int connection = ::accept(listener_, nullptr, nullptr);
        // Any accept error ends the thread, including the one caused by the destructor's shutdown.
        if (connection < 0) return;
        timeval limit{5, 0};  // a client that stalls cannot hold the test
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(context_.get());
        SSL_set_fd(ssl, connection);
        if (SSL_accept(ssl) == 1) {
            // Counted before the answer is written, so a client that has read the answer finds the
            // count already raised.
            ++handshakes_;
            std::string request;
            char buffer[4096];
            // The whole text is searched after each read, so a blank line split between two reads
            // is still found. A failed or timed-out read leaves the loop, and the answer is
            // attempted anyway.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            // The declared length must equal the size of "secure", 6 bytes.
            const std::string_view answer = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecure";
            SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
            SSL_shutdown(ssl);
        }
        // SSL_set_fd leaves the descriptor with the caller, so freeing the SSL object does not
        // close the connection.
        SSL_free(ssl);
        ::close(connection);
    }
}

}  // namespace morvel::test
