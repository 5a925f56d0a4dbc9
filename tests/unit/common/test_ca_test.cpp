/*
 * Issues a certificate from a test authority and lets OpenSSL judge it. It must verify against its
 * own root and fail against another one, and it must match the two names it was issued for and no
 * foreign host.
 */
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "fakes/test_ca.hpp"

namespace {

// Gives a certificate that the caller frees with X509_free, or null when the PEM text can't be
// read. The BIO reads pem in place without copying it.
X509* parse(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

// The fakes' certificates must verify against their CA and name their hosts,
// or every TLS test would pass or fail for the wrong reason.
TEST(TestCa, IssuesCertificatesThatVerifyForTheirHostsOnly) {
  fakes::TestCa ca;
  fakes::TestCa other("Other CA");
  auto leaf = ca.issue({"localhost", "127.0.0.1"});
  X509* cert = parse(leaf.cert_pem);
  X509* root = parse(ca.cert_pem());
  X509* foreign = parse(other.cert_pem());
  ASSERT_TRUE(cert && root && foreign);

  auto verifies = [&](X509* anchor) {
    X509_STORE* store = X509_STORE_new();
    // The store takes its own reference to the anchor, so freeing the store leaves the test's
    // pointer valid.
    X509_STORE_add_cert(store, anchor);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, cert, nullptr);
    const bool ok = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return ok;
  };
  EXPECT_TRUE(verifies(root));
  EXPECT_FALSE(verifies(foreign));
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  // X509_check_host compares DNS names only; an address needs its own check.
  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
  EXPECT_NE(X509_check_host(cert, "example.org", 0, 0, nullptr), 1);
  EXPECT_FALSE(ca.cert_der().empty());
  X509_free(cert);
  X509_free(root);
  X509_free(foreign);
}

}  // namespace
