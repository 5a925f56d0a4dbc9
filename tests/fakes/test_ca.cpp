/*
 * Builds short-lived X.509 certificates with OpenSSL: the constructor makes a self-signed CA and
 * keeps it as PEM texts in ca_, and issue signs server certificates with it. cert_der and issue
 * parse those texts again on each call, so no OpenSSL object outlives a call. Both kinds of
 * certificate start in new_cert, then get an issuer name and extensions, and are signed last,
 * because the signature covers everything set before it. A failed check surfaces as
 * std::runtime_error.
 */
#include "fakes/test_ca.hpp"

#include <fstream>
#include <memory>
#include <stdexcept>

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace fakes {

namespace {

// One deleter for several OpenSSL types: the pointer type selects the matching free function, so
// holding a further type in Owned needs another overload here.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Owned<EVP_PKEY> new_key(bool rsa = false) {
  Owned<EVP_PKEY> key(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// BIO_get_mem_data yields a pointer into the BIO's own buffer, so the text is copied out while the
// caller's BIO is still alive.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_to_pem(X509* cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  return bio_text(bio.get());
}

std::string key_to_pem(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  return bio_text(bio.get());
}

Owned<X509> cert_from_pem(const std::string& pem) {
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Owned<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "certificate parse");
  return cert;
}

Owned<EVP_PKEY> key_from_pem(const std::string& pem) {
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "key parse");
  return key;
}

// The value is in OpenSSL's configuration syntax, and ctx supplies the certificates it may refer
// to: "hash" is computed from the public key of cert, "keyid" is taken from issuer. The public key
// must therefore be set on cert before this runs.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  // X509_add_ext appends (-1) a copy, so ext still frees its own object.
  check(ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1, "extension");
}

Owned<X509> new_cert(EVP_PKEY* key, const std::string& common_name) {
  Owned<X509> cert(X509_new());
  check(cert != nullptr, "certificate");
  // Versions count from zero: 2 means X.509 v3, the version that permits extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the DER integer from needing an extra leading zero byte: a first
  // byte of 0xFF becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  // The name still belongs to the certificate: it is edited in place and must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

bool is_ip(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

TestCa::TestCa(const std::string& common_name) {
  auto key = new_key();
  auto cert = new_cert(key.get(), common_name);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  add_extension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue depends on this identifier: its "keyid:always" copies it into each leaf and fails when
  // the CA has none.
  add_extension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "CA signature");
  ca_ = {cert_to_pem(cert.get()), key_to_pem(key.get())};
}

std::string TestCa::cert_der() const {
  auto cert = cert_from_pem(ca_.cert_pem);
  // With der null, i2d_X509 allocates the buffer itself, which then has to be released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert.get(), &der);
  check(size > 0, "DER");
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return out;
}

CertifiedKey TestCa::issue(const std::vector<std::string>& hosts) const { return issue(Leaf{hosts}); }

CertifiedKey TestCa::issue(const Leaf& leaf) const {
  const auto& hosts = leaf.hosts;
  auto ca_cert = cert_from_pem(ca_.cert_pem);
  auto ca_key = key_from_pem(ca_.key_pem);
  auto key = new_key(leaf.rsa_key);
  auto cert = new_cert(key.get(), hosts.empty() ? "server" : hosts.front());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
  std::string names;
  for (const auto& host : leaf.common_name_only ? std::vector<std::string>{} : hosts) {
    if (!names.empty()) names += ',';
    names += (is_ip(host) ? "IP:" : "DNS:") + host;
  }
  if (!names.empty()) add_extension(cert.get(), ca_cert.get(), NID_subject_alt_name, names);
  add_extension(cert.get(), ca_cert.get(), NID_basic_constraints, "CA:FALSE");
  add_extension(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid:always");
  // Signed with the CA's key, while the certificate carries the leaf's own public key.
  check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "leaf signature");
  return {cert_to_pem(cert.get()), key_to_pem(key.get())};
}

std::filesystem::path TestCa::write_cert(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << ca_.cert_pem;
  return path;
}

std::string negotiated_group(const SSL& ssl) {
  // OpenSSL's getters take a mutable connection; they only read it.
  SSL* connection = const_cast<SSL*>(&ssl);
  const int group = SSL_get_negotiated_group(connection);
  const char* name = group > 0 ? SSL_group_to_name(connection, group) : nullptr;
  // A null name must not reach std::string, whose construction from a null pointer is undefined.
  return name != nullptr ? name : "";
}

}  // namespace fakes
