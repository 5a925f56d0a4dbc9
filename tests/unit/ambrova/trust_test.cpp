// Which server certificates the SQL trust accepts: a roots file of the test's
// own, the CA file, and the system's bundle compared with a store filled at once.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include "ambrova/client_config.hpp"
#include "ambrova/relay.hpp"
#include "ambrova/trust_store.hpp"
#include "fakes/tds/channel.hpp"
#include "fakes/tds/tokens.hpp"
#include "support/sql_fixture.hpp"

namespace {

using ambrova_test::far_deadline;
using fakes::TestCa;
using namespace std::chrono_literals;

// Whether a relay trusting `trust` finishes its TLS handshake with the fake
// on `port`: the driver's side is played by hand, one pre-login message. The
// relay answers it only after a handshake with a verified certificate.
bool relay_trusts_server(std::shared_ptr<SSL_CTX> trust, std::uint16_t port) {
  auto relay = ambrova::Relay::listen(std::move(trust), "127.0.0.1");
  if (!relay) return false;
  auto server = ambrova::open_tcp("127.0.0.1", port, far_deadline());
  if (!relay->start(std::move(server), std::chrono::steady_clock::now() + 20s, nullptr)) return false;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(relay->port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return false;
  }
  std::array<int, 2> stop{-1, -1};
  if (::pipe(stop.data()) != 0) return false;
  bool answered = false;
  {
    fakes::tds::Channel driver(fd, stop[0]);
    // A pre-login message has the layout of its answer; the relay asks for encryption itself.
    if (driver.send_message(fakes::tds::packet::kPrelogin, fakes::tds::prelogin_answer(0x00))) {
      const auto answer = driver.read_message();
      answered = answer && answer->type == fakes::tds::packet::kReply;
    }
  }
  ::close(stop[0]);
  ::close(stop[1]);
  return answered;
}

// The certificate as a "TRUSTED CERTIFICATE" block (with empty trust settings).
std::string trusted_block(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  BIO* out = BIO_new(BIO_s_mem());
  std::string text;
  if (cert != nullptr && PEM_write_bio_X509_AUX(out, cert) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(out, &data);
    text.assign(data, static_cast<std::size_t>(size));
  }
  BIO_free(out);
  X509_free(cert);
  return text;
}

class RootsFile : public ambrova_test::SqlTest {
 protected:
  TestCa roots_ca_{"Roots File CA"};
  TestCa user_ca_{"User CA"};
  TestCa unknown_ca_{"Unknown CA"};
  // Another key under the same name as the CA of the roots file.
  TestCa same_name_ca_{"Roots File CA"};
};

TEST_F(RootsFile, TrustsTheCertificatesOfTheRootsFileAndTheCaFileAndNoOthers) {
  const std::string others = TestCa("Other Root 1").cert_pem() + TestCa("Other Root 2").cert_pem();
  struct Case {
    const char* name;
    std::string roots;
    bool with_ca_file;
    const TestCa* issuer;
    bool trusted;
  };
  const Case cases[] = {
      {"CaOfTheRootsFile", others + roots_ca_.cert_pem(), false, &roots_ca_, true},
      {"CaInNeither", others + roots_ca_.cert_pem(), false, &unknown_ca_, false},
      {"CaOfTheCaFile", others + roots_ca_.cert_pem(), true, &user_ca_, true},
      {"CaOfTheRootsFileWithTheCaFile", roots_ca_.cert_pem(), true, &roots_ca_, true},
      // The chain has to look at every root of the issuer's name, not the first.
      {"SecondRootOfTheSameName", same_name_ca_.cert_pem() + roots_ca_.cert_pem(), false,
       &roots_ca_, true},
      {"OnlyAnotherKeyOfThatName", others + same_name_ca_.cert_pem(), false, &roots_ca_, false},
      {"EmptyRootsFile", "", false, &roots_ca_, false},
      {"TrustedCertificateBlock", others + trusted_block(roots_ca_.cert_pem()), false, &roots_ca_,
       true},
      {"OtherBlocksAddNoTrust",
       "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n" + roots_ca_.cert_pem(), false,
       &roots_ca_, true},
  };
  const auto roots = dir_ / "roots.pem";
  const auto ca_file = user_ca_.write_cert(dir_ / "user.pem");
  for (const Case& c : cases) {
    testing_support::write_file(roots, c.roots);
    const auto trust = ambrova::trust_context(roots, c.with_ca_file ? ca_file.string() : "");
    ASSERT_TRUE(trust) << c.name;
    start(fakes::certified_options(*c.issuer));
    EXPECT_EQ(relay_trusts_server(*trust, server_->port()), c.trusted) << c.name;
  }
}

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};

// The verification result of `cert` as a chain of its own against `store`.
int verify_alone(X509_STORE* store, X509* cert) {
  std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store, cert, nullptr) != 1) return -1;
  X509_verify_cert(ctx.get());
  return X509_STORE_CTX_get_error(ctx.get());
}

// `pem`'s first certificate.
std::unique_ptr<X509, X509Free> first_cert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  return cert;
}

// Chains verified at the same time against one context (two connections of
// one cached trust) ask for the same issuer while it is being parsed: each
// still finds it, and finds every root of its name, not the first one alone.
TEST(LazyTrust, ChainsVerifiedAtOnceEachFindTheirIssuer) {
  const TestCa root("Shared Root");
  const TestCa same_name("Shared Root");  // first in the text, another key
  const std::string bundle = same_name.cert_pem() + TestCa("Other Root").cert_pem() + root.cert_pem();
  const auto leaf = first_cert(root.issue({"127.0.0.1"}).cert_pem);
  ASSERT_TRUE(leaf);
  for (int round = 0; round < 300; ++round) {
    const auto context = ambrova::lazy_trust_context(bundle);
    ASSERT_TRUE(context);
    X509_STORE* store = SSL_CTX_get_cert_store(context.get());
    std::array<int, 2> results{-1, -1};
    std::latch ready(2);
    {
      std::array<std::jthread, 2> verifiers;
      for (std::size_t i = 0; i < verifiers.size(); ++i) {
        verifiers[i] = std::jthread([&, i] {
          ready.arrive_and_wait();
          results[i] = verify_alone(store, leaf.get());
        });
      }
    }
    ASSERT_EQ(results[0], X509_V_OK) << "round " << round;
    ASSERT_EQ(results[1], X509_V_OK) << "round " << round;
  }
}

TEST(SystemRoots, EveryRootVerifiesAsWithAStoreFilledAtOnce) {
  const auto bundle = ambrova::trust_bundle(ambrova::system_roots_file, "");
  ASSERT_TRUE(bundle);
  const auto lazy = ambrova::lazy_trust_context(*bundle);
  ASSERT_TRUE(lazy);
  std::unique_ptr<X509_STORE, StoreFree> eager(X509_STORE_new());
  std::vector<std::unique_ptr<X509, X509Free>> roots;
  BIO* bio = BIO_new_mem_buf(bundle->data(), static_cast<int>(bundle->size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    roots.emplace_back(cert);
    ASSERT_EQ(X509_STORE_add_cert(eager.get(), cert), 1);
  }
  BIO_free(bio);
  ASSERT_GT(roots.size(), 10u);
  // A self-signed CA that is not in the bundle.
  const TestCa stranger;
  const std::string& pem = stranger.cert_pem();
  BIO* stranger_bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  std::unique_ptr<X509, X509Free> refused(PEM_read_bio_X509(stranger_bio, nullptr, nullptr, nullptr));
  BIO_free(stranger_bio);
  ASSERT_TRUE(refused);
  EXPECT_NE(verify_alone(SSL_CTX_get_cert_store(lazy.get()), refused.get()), X509_V_OK);
  std::size_t trusted = 0;
  for (const auto& root : roots) {
    const int expected = verify_alone(eager.get(), root.get());
    std::array<char, 256> name{};
    X509_NAME_oneline(X509_get_subject_name(root.get()), name.data(), static_cast<int>(name.size()));
    EXPECT_EQ(verify_alone(SSL_CTX_get_cert_store(lazy.get()), root.get()), expected) << name.data();
    trusted += expected == X509_V_OK ? 1 : 0;
  }
  EXPECT_GT(trusted, 10u);
}

}  // namespace
