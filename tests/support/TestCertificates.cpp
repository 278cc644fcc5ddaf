/*
 * Builds a two-step certificate chain in memory with OpenSSL: a self-signed authority, then a
 * server certificate signed with the authority's key. The order matters, because the server
 * certificate takes its issuer name and its authority key identifier from the finished authority
 * certificate. A failed check throws, so a constructed object holds both pairs.
 */
#include "support/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <utility>
#include <vector>

namespace wf::test {
namespace {

void check(bool ok, const char* step) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + step);
    }
}

// The caller owns the result. A null issuer makes the certificate self-signed: it then names
// itself as issuer, and issuerKey must be its own key.
X509* makeCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey,
                      const std::vector<std::pair<int, const char*>>& extensions) {
    X509* cert = X509_new();
    check(cert != nullptr, "X509_new");
    // The field counts from zero, so 2 means X.509 version 3, which extensions need.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Valid from an hour ago, so a clock slightly behind does not reject it as not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Wortfunk tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The "hash" and "keyid" values are worked out from the certificates given here, so the
    // subject's public key must already be set.
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : cert, cert, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        check(extension != nullptr, "extension");
        // X509_add_ext stores a copy, so the extension is freed here in each round.
        X509_add_ext(cert, extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers every field set above.
    check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

} // namespace

void TestCertificates::X509Free::operator()(X509* cert) const {
    X509_free(cert);
}

void TestCertificates::KeyFree::operator()(EVP_PKEY* key) const {
    EVP_PKEY_free(key);
}

TestCertificates::TestCertificates() {
    authorityKey_.reset(EVP_EC_gen("P-256"));
    serverKey_.reset(EVP_EC_gen("P-256"));
    check(authorityKey_ && serverKey_, "EVP_EC_gen");
    authorityCert_.reset(makeCertificate(authorityKey_.get(), "Wortfunk test authority", 1, nullptr,
                                         authorityKey_.get(),
                                         {{NID_basic_constraints, "critical,CA:TRUE"},
                                          {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                          {NID_subject_key_identifier, "hash"}}));
    serverCert_.reset(makeCertificate(serverKey_.get(), "127.0.0.1", 2, authorityCert_.get(),
                                      authorityKey_.get(),
                                      {{NID_basic_constraints, "critical,CA:FALSE"},
                                       {NID_key_usage, "critical,digitalSignature"},
                                       {NID_ext_key_usage, "serverAuth"},
                                       {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                                       {NID_subject_key_identifier, "hash"},
                                       {NID_authority_key_identifier, "keyid:always"}}));
}

TestCertificates::~TestCertificates() = default;

QByteArray TestCertificates::authorityPEM() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, authorityCert_.get());
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The memory belongs to the BIO, so it is copied before BIO_free releases it.
    QByteArray pem(data, static_cast<qsizetype>(length));
    BIO_free(bio);
    return pem;
}

} // namespace wf::test
