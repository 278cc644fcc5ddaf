#pragma once

#include <QByteArray>
#include <memory>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace wf::test {

// A throw-away certificate authority and a server certificate it signed for
// 127.0.0.1 and "localhost", made in memory at test set-up (P-256 keys, one
// month valid), so TLS clients can be tested with verification on.
class TestCertificates {
public:
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // The authority's certificate as PEM, for the client's CA file.
    QByteArray authorityPEM() const;

    X509* serverCertificate() const { return serverCert_.get(); }
    EVP_PKEY* serverKey() const { return serverKey_.get(); }

private:
    struct X509Free {
        void operator()(X509* cert) const;
    };
    struct KeyFree {
        void operator()(EVP_PKEY* key) const;
    };
    std::unique_ptr<EVP_PKEY, KeyFree> authorityKey_;
    std::unique_ptr<X509, X509Free> authorityCert_;
    std::unique_ptr<EVP_PKEY, KeyFree> serverKey_;
    std::unique_ptr<X509, X509Free> serverCert_;
};

} // namespace wf::test
