// The trusted certificates indexed by subject and parsed on demand.

#include "ambrova/trust_store.hpp"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "common/tls_groups.hpp"

namespace ambrova {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct NameFree {
  void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct OpenSslFree {
  void operator()(void* memory) const { OPENSSL_free(memory); }
};
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// One DER element: its tag, where its contents begin and where it ends.
struct Element {
  unsigned char tag = 0;
  std::size_t body = 0;
  std::size_t end = 0;
};

// The element at `at`, which must end by `limit`; definite lengths only, as DER has.
std::optional<Element> element_at(const std::string& der, std::size_t at, std::size_t limit) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(der[i]); };
  if (at + 2 > limit) return std::nullopt;
  Element element{byte(at), at + 2, 0};
  std::size_t length = byte(at + 1);
  if (length >= 0x80) {
    const std::size_t digits = length - 0x80;
    if (digits == 0 || digits > 4 || element.body + digits > limit) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < digits; ++i) length = (length << 8) | byte(element.body + i);
    element.body += digits;
  }
  if (length > limit - element.body) return std::nullopt;
  element.end = element.body + length;
  return element;
}

constexpr unsigned char der_sequence = 0x30;
constexpr unsigned char der_integer = 0x02;
constexpr unsigned char der_version = 0xa0;

// The subject of a DER certificate, read from its place in the signed part
// (version, serial number, signature algorithm, issuer, validity, subject)
// without decoding the rest.
NamePtr subject_of(const std::string& der) {
  const auto certificate = element_at(der, 0, der.size());
  if (!certificate || certificate->tag != der_sequence) return nullptr;
  const auto signed_part = element_at(der, certificate->body, certificate->end);
  if (!signed_part || signed_part->tag != der_sequence) return nullptr;
  std::size_t at = signed_part->body;
  auto next = element_at(der, at, signed_part->end);
  if (next && next->tag == der_version) next = element_at(der, at = next->end, signed_part->end);
  if (!next || next->tag != der_integer) return nullptr;
  for (int skipped = 0; skipped < 3; ++skipped) {  // signature algorithm, issuer, validity
    next = element_at(der, at = next->end, signed_part->end);
    if (!next || next->tag != der_sequence) return nullptr;
  }
  next = element_at(der, at = next->end, signed_part->end);
  if (!next || next->tag != der_sequence) return nullptr;
  const auto* data = reinterpret_cast<const unsigned char*>(der.data() + at);
  return NamePtr(d2i_X509_NAME(nullptr, &data, static_cast<long>(next->end - at)));
}

struct Entry {
  std::string der;
  bool with_trust_settings = false;  // a "TRUSTED CERTIFICATE" block
  NamePtr subject;
  bool offered = false;  // given to the store once, parsed or not
};

// Adds the certificates to the store under one hold of its lock, each as
// X509_STORE_add_cert adds it: a chain that finds their subject in the store
// then finds all of them, never the first alone.
void add_all(X509_STORE* store, const std::vector<X509Ptr>& certs) {
  if (certs.empty() || X509_STORE_lock(store) != 1) return;
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (const auto& cert : certs) {
    X509_OBJECT* object = X509_OBJECT_new();
    if (object == nullptr) break;
    if (X509_OBJECT_set1_X509(object, cert.get()) != 1 ||
        X509_OBJECT_retrieve_match(objects, object) != nullptr ||
        sk_X509_OBJECT_push(objects, object) == 0) {
      X509_OBJECT_free(object);
    }
  }
  X509_STORE_unlock(store);
}

// The certificates of the text by subject. A chain's search asks the store
// for a subject; what the store does not hold yet comes from here, every
// certificate of that subject at once.
class Index {
 public:
  explicit Index(std::vector<Entry> entries) : entries_(std::move(entries)) {}

  // Adds every certificate of the subject not offered before to the store.
  void offer(const X509_NAME* subject, X509_STORE* store) {
    std::lock_guard lock(mutex_);
    std::vector<X509Ptr> certs;
    for (auto& entry : entries_) {
      if (entry.offered || X509_NAME_cmp(entry.subject.get(), subject) != 0) continue;
      entry.offered = true;
      const auto* data = reinterpret_cast<const unsigned char*>(entry.der.data());
      const auto size = static_cast<long>(entry.der.size());
      X509Ptr cert(entry.with_trust_settings ? d2i_X509_AUX(nullptr, &data, size)
                                             : d2i_X509(nullptr, &data, size));
      if (cert) certs.push_back(std::move(cert));
    }
    ERR_clear_error();
    add_all(store, certs);
  }

 private:
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The lookup's answer: the store's own certificate of that subject. Another
// chain verified at the same time may have had the certificates added while
// this one waited for the index, so the store is asked whether or not this
// offer added any. The caller takes a reference of its own to what it is
// given and never drops the one X509_OBJECT_set1_X509 takes, so that one is
// given back here.
int by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  if (type != X509_LU_X509) return 0;
  auto* index = static_cast<Index*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (index == nullptr || store == nullptr) return 0;
  index->offer(name, store);
  if (X509_STORE_lock(store) != 1) return 0;
  X509_OBJECT* found =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* cert = found != nullptr ? X509_OBJECT_get0_X509(found) : nullptr;
  const bool given = cert != nullptr && X509_OBJECT_set1_X509(ret, cert) == 1;
  X509_STORE_unlock(store);
  if (given) X509_free(cert);
  return given ? 1 : 0;
}

// What a certificate block's name says of its contents; nothing for other blocks.
std::optional<bool> certificate_block(const char* name) {
  if (std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0) {
    return false;
  }
  if (std::strcmp(name, PEM_STRING_X509_TRUSTED) == 0) return true;
  return std::nullopt;
}

// Every certificate block of the text, with its subject; nothing when a
// block cannot be read, is encrypted or names no subject.
std::optional<std::vector<Entry>> entries_of(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  std::vector<Entry> entries;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long size = 0;
    const bool read = PEM_read_bio(bio.get(), &name, &header, &data, &size) == 1;
    const std::unique_ptr<char, OpenSslFree> owned_name(name), owned_header(header);
    const std::unique_ptr<unsigned char, OpenSslFree> owned_data(data);
    if (!read) {
      const bool ended = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
      ERR_clear_error();
      if (!ended) return std::nullopt;
      return entries;
    }
    const auto trusted = certificate_block(name);
    if (!trusted) continue;
    EVP_CIPHER_INFO cipher;
    if (PEM_get_EVP_CIPHER_INFO(header, &cipher) != 1 || cipher.cipher != nullptr) {
      return std::nullopt;
    }
    Entry entry{std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)),
                *trusted, nullptr};
    entry.subject = subject_of(entry.der);
    if (!entry.subject) return std::nullopt;
    entries.push_back(std::move(entry));
  }
}

// The store's lookup owns its index: the store lives as long as the last
// session made from the context, which may outlive the context's owners.
void free_index(X509_LOOKUP* lookup) {
  delete static_cast<Index*>(X509_LOOKUP_get_method_data(lookup));
  X509_LOOKUP_set_method_data(lookup, nullptr);
}

// TLS 1.2 suites with an ephemeral key exchange, so that a key of the server
// taken later does not open recorded connections (TLS 1.3's suites all have one).
constexpr const char* forward_secret_suites = "ECDHE:DHE:!aNULL:!eNULL";

// The same for every context, and never changed once made.
X509_LOOKUP_METHOD* by_subject_method() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("trusted certificates by subject");
    if (made != nullptr && (X509_LOOKUP_meth_set_get_by_subject(made, by_subject) != 1 ||
                            X509_LOOKUP_meth_set_free(made, free_index) != 1)) {
      X509_LOOKUP_meth_free(made);
      made = nullptr;
    }
    return made;
  }();
  return method;
}

}  // namespace

std::shared_ptr<SSL_CTX> lazy_trust_context(std::string_view pem) {
  auto entries = entries_of(pem);
  X509_LOOKUP_METHOD* method = by_subject_method();
  if (!entries || method == nullptr) return nullptr;
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(context.get(), forward_secret_suites) != 1 ||
      SSL_CTX_set1_groups_list(context.get(), common::tls_groups) != 1) {
    return nullptr;
  }
  // A renegotiation would let the peer change keys and certificate in mid-connection.
  SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  X509_LOOKUP* lookup = X509_STORE_add_lookup(SSL_CTX_get_cert_store(context.get()), method);
  if (lookup == nullptr) return nullptr;
  auto index = std::make_unique<Index>(std::move(*entries));
  if (X509_LOOKUP_set_method_data(lookup, index.get()) != 1) return nullptr;
  index.release();  // freed with the lookup
  return context;
}

}  // namespace ambrova
