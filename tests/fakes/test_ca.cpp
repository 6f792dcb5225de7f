/*
 * Builds, once per process, a small certificate chain for TLS tests: an EC P-256 CA that signs
 * itself and a server certificate signed by the CA's key, written as PEM files into a TempDir held
 * by a function-local static. make_cert fills one certificate in a fixed order: version, serial,
 * validity, public key, subject, issuer, extensions, then signature. Every OpenSSL call goes
 * through check, which turns a failure into a std::runtime_error naming the step.
 */
#include "fakes/test_ca.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "fakes/temp_dir.h"
#include "fakes/http_fake.h"

namespace quillon::testing {
namespace {

// Deleters that let KeyPtr and CertPtr free keys and certificates on every path, including when
// check throws halfway through.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

[[noreturn]] void fail(const char* step) {
  throw std::runtime_error(std::string("test certificate: ") + step + " failed");
}

void check(bool ok, const char* step) {
  if (!ok) fail(step);
}

KeyPtr make_key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

// Adds one extension written in OpenSSL's config syntax. The context names both issuer and subject
// so that "hash" can read the subject's public key and "keyid:always" the issuer's key identifier.
// X509_add_ext copies the extension, so the local one is freed whether or not adding worked.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "X509V3_EXT_conf_nid");
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  check(added == 1, "X509_add_ext");
}

CertPtr make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Version field 2 means X.509 v3, which extensions require.
  check(X509_set_version(cert.get(), 2) == 1, "X509_set_version");

  unsigned char serial_bytes[16];
  check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "RAND_bytes");
  serial_bytes[0] &= 0x7f;  // keep the serial positive
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  check(serial != nullptr, "BN_bin2bn");
  const bool serial_set = BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr;
  BN_free(serial);
  check(serial_set, "BN_to_ASN1_INTEGER");

  // Valid from an hour ago (clock skew) for ten days; tests never run that long.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 24 * 3600) != nullptr, "notAfter");
  // The public key must be set before the extensions, because the subject key identifier "hash" is
  // computed from it.
  check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");

  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Quillon tests"), -1, -1,
                                   0) == 1,
        "subject O");
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                   0) == 1,
        "subject CN");

  // With no issuer the certificate signs itself, so its issuer name equals its own subject.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer name");

  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // The CA may sign end certificates but no further CAs (pathlen:0). The server certificate
  // carries the CA's key identifier, may not act as a CA, and is valid for the loopback address
  // and for localhost.
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }

  // Signed with the issuer's key, which for the CA is its own key; X509_sign returns the signature
  // length, so 0 or less means failure.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// The result of fclose is checked together with the write's, so a failed final flush also throws;
// the file is always closed before check can throw.
void write_cert(const std::filesystem::path& path, X509* cert) {
  FILE* file = std::fopen(path.c_str(), "wb");
  check(file != nullptr, "open certificate file");
  const bool ok = PEM_write_X509(file, cert) == 1;
  check(std::fclose(file) == 0 && ok, "PEM_write_X509");
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "wb");
  check(file != nullptr, "open key file");
  // No cipher and no password, so the key is written unencrypted.
  const bool ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  check(std::fclose(file) == 0 && ok, "PEM_write_PrivateKey");
}

struct Generated {
  TempDir dir;  // 0700; removed when the process exits
  TestCertificates files;

  // The CA comes first: the server certificate reads its authority key identifier from the CA
  // certificate and is signed with the CA key.
  Generated() {
    KeyPtr ca_key = make_key();
    CertPtr ca = make_cert(ca_key.get(), "Quillon test CA", nullptr, ca_key.get());
    KeyPtr server_key = make_key();
    CertPtr server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get());

    files.ca_pem = (dir / "ca.pem").string();
    files.server_pem = (dir / "server.pem").string();
    files.server_key = (dir / "server-key.pem").string();
    write_cert(files.ca_pem, ca.get());
    write_cert(files.server_pem, server.get());
    write_key(files.server_key, server_key.get());
  }
};

}  // namespace

const TestCertificates& test_certificates() {
  // The static is built only on the first call, and concurrent first calls wait for it; if the
  // constructor throws, the next call tries again.
  static const Generated generated;
  return generated.files;
}

std::string test_ca_file() { return test_certificates().ca_pem; }

}  // namespace quillon::testing
