// An HTTPS upstream in the test process on a loopback ephemeral port, whose certificate (for the
// address 127.0.0.1) chains only to a private root made when it starts. It answers every request
// with 200 "secure" and closes the connection.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <openssl/types.h>

namespace morvel::test {

class TlsUpstream {
public:
    TlsUpstream();
    ~TlsUpstream();

    std::string url(std::string_view path) const;
    // The private root as PEM.
    const std::string& root_pem() const { return root_pem_; }
    int handshakes() const { return handshakes_; }

private:
    void serve();

    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context_;
    std::string root_pem_;
    int listener_ = -1;
    unsigned short port_ = 0;
    std::atomic<int> handshakes_ = 0;
    std::thread thread_;
};

}  // namespace morvel::test
