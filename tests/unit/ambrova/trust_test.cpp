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
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <thread>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include "ambrova/client_config.hpp"
#include "ambrova/relay.hpp"
#include "ambrova/trust_store.hpp"
#include "fakes/tds/channel.hpp"
#include "fakes/tds/requests.hpp"
#include "fakes/tds/tokens.hpp"
#include "support/sql_fixture.hpp"

namespace {

using ambrova_test::far_deadline;
using fakes::TestCa;
using namespace std::chrono_literals;

// A LOGIN7 of `user` and `password` (scrambled as the protocol has it),
// with every other text empty.
fakes::tds::Bytes login_record(const std::string& user, const std::string& password) {
  constexpr std::uint16_t texts_at = 94;  // the fixed part of TDS 7.4
  const auto user_text = fakes::tds::utf8_to_utf16le(user);
  auto scrambled = fakes::tds::utf8_to_utf16le(password);
  for (auto& byte : scrambled) byte = static_cast<std::uint8_t>(((byte << 4) | (byte >> 4)) ^ 0xA5);
  fakes::tds::Writer out;
  out.u32(static_cast<std::uint32_t>(texts_at + user_text.size() + scrambled.size()));
  out.u32(0x74000004);  // TDS 7.4
  out.u32(4096);        // packet size
  for (int field = 0; field < 3; ++field) out.u32(0);  // client version, process, connection
  for (int flags = 0; flags < 4; ++flags) out.u8(0);
  out.u32(0);  // time zone
  out.u32(0);  // LCID
  const auto text = [&](std::uint16_t at, std::size_t bytes) {
    out.u16(at);
    out.u16(static_cast<std::uint16_t>(bytes / 2));
  };
  text(texts_at, 0);                                                    // host
  text(texts_at, user_text.size());                                     // user
  text(static_cast<std::uint16_t>(texts_at + user_text.size()), scrambled.size());  // password
  for (int rest = 0; rest < 6; ++rest) text(texts_at, 0);  // application ... database
  while (out.size() < texts_at) out.u8(0);                 // client id, SSPI, file, new password
  out.bytes(user_text);
  out.bytes(scrambled);
  return out.take();
}

// What the driver's side of a relay saw.
struct DriverView {
  std::optional<fakes::tds::Bytes> answer;  // the pre-login answer, when one came
  bool logged_in = false;                   // a LOGIN7 of sa/secret was answered
};

// A relay trusting `trust` and checking `host` before the fake on `port`,
// with the driver's side played by hand: one pre-login message, then (when
// `log_in` and the answer came) a LOGIN7. The relay answers the pre-login
// only after a handshake with a verified certificate.
DriverView drive_relay(std::shared_ptr<SSL_CTX> trust, const std::string& host, std::uint16_t port,
                       bool log_in) {
  DriverView view;
  auto relay = ambrova::Relay::listen(std::move(trust), host);
  if (!relay) return view;
  auto server = ambrova::open_tcp("127.0.0.1", port, far_deadline());
  if (!relay->start(std::move(server), std::chrono::steady_clock::now() + 20s, nullptr)) return view;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(relay->port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return view;
  }
  std::array<int, 2> stop{-1, -1};
  if (::pipe(stop.data()) != 0) return view;
  {
    fakes::tds::Channel driver(fd, stop[0]);
    // A pre-login message has the layout of its answer; the relay asks for encryption itself.
    if (driver.send_message(fakes::tds::packet::kPrelogin, fakes::tds::prelogin_answer(0x00))) {
      const auto answer = driver.read_message();
      if (answer && answer->type == fakes::tds::packet::kReply) view.answer = answer->payload;
    }
    if (view.answer && log_in &&
        driver.send_message(fakes::tds::packet::kLogin7, login_record("sa", "secret"))) {
      const auto reply = driver.read_message();
      view.logged_in = reply && reply->type == fakes::tds::packet::kReply;
    }
  }
  ::close(stop[0]);
  ::close(stop[1]);
  return view;
}

// Whether a relay trusting `trust` finishes its TLS handshake with the fake
// on `port` and answers the driver's pre-login.
bool relay_trusts_server(std::shared_ptr<SSL_CTX> trust, std::uint16_t port) {
  return drive_relay(std::move(trust), "127.0.0.1", port, false).answer.has_value();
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
    std::string ca_file;  // the CA file's text; empty: no CA file
    const TestCa* issuer;
    bool trusted;
  };
  const std::string user_ca = user_ca_.cert_pem();
  const Case cases[] = {
      {"CaOfTheRootsFile", others + roots_ca_.cert_pem(), "", &roots_ca_, true},
      {"CaInNeither", others + roots_ca_.cert_pem(), "", &unknown_ca_, false},
      {"CaOfTheCaFile", others + roots_ca_.cert_pem(), user_ca, &user_ca_, true},
      {"CaOfTheRootsFileWithTheCaFile", roots_ca_.cert_pem(), user_ca, &roots_ca_, true},
      // The chain has to look at every root of the issuer's name, not the first.
      {"SecondRootOfTheSameName", same_name_ca_.cert_pem() + roots_ca_.cert_pem(), "", &roots_ca_,
       true},
      {"OnlyAnotherKeyOfThatName", others + same_name_ca_.cert_pem(), "", &roots_ca_, false},
      {"EmptyRootsFile", "", "", &roots_ca_, false},
      {"TrustedCertificateBlock", others + trusted_block(roots_ca_.cert_pem()), "", &roots_ca_,
       true},
      {"TrustedCertificateBlockInTheCaFile", others, trusted_block(user_ca), &user_ca_, true},
      {"OtherBlocksAddNoTrust",
       "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n" + roots_ca_.cert_pem(), "",
       &roots_ca_, true},
  };
  const auto roots = dir_ / "roots.pem";
  const auto ca_file = dir_ / "user.pem";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::write_file(roots, c.roots);
    if (!c.ca_file.empty()) testing_support::write_file(ca_file, c.ca_file);
    const auto trust = ambrova::trust_context(roots, c.ca_file.empty() ? "" : ca_file.string());
    ASSERT_TRUE(trust);
    start(fakes::certified_options(*c.issuer));
    EXPECT_EQ(relay_trusts_server(*trust, server_->port()), c.trusted);
  }
}

// A pre-login answer of the options in order, each a token and its value.
std::string prelogin_of(const std::vector<std::pair<std::uint8_t, std::string>>& options) {
  std::string head;
  std::string values;
  const std::size_t first = options.size() * 5 + 1;
  for (const auto& [token, value] : options) {
    const std::size_t at = first + values.size();
    head += {static_cast<char>(token), static_cast<char>(at >> 8), static_cast<char>(at & 0xff),
             static_cast<char>(value.size() >> 8), static_cast<char>(value.size() & 0xff)};
    values += value;
  }
  return head + '\xff' + values;
}

constexpr std::uint8_t kVersion = 0x00;
constexpr std::uint8_t kEncryption = 0x01;
constexpr std::uint8_t kInstance = 0x02;
constexpr std::uint8_t kMars = 0x04;
const std::string kRequired = "\x03";
const std::string kOff(1, '\0');
// The version the fake's own answers carry (15.0.2000), and a marker of answers made here.
const std::string kServerVersion("\x0f\x00\x07\xd0", 4);
const std::string kServerMark = "instance-of-the-server";

struct TlsCase {
  const char* name;
  TestCa::Leaf certificate;
  std::string host;  // as typed
  std::string ciphers = {};
  bool renegotiate = false;
  std::string prelogin_answer = {};
  bool served = false;
};

class Tls : public ambrova_test::SqlTest {};

// The relay serves a login only over a session it can stand behind, and the
// driver's pre-login answer is always the relay's own.
TEST_F(Tls, OnlySoundSessionsCarryALoginAndTheDriverGetsTheRelaysOwnAnswer) {
  const std::string version(6, '\0');
  const TlsCase cases[] = {
      {.name = "SoundServer", .certificate = {.hosts = {"127.0.0.1"}}, .host = "127.0.0.1",
       .served = true},
      {.name = "PartialWildcard", .certificate = {.hosts = {"f*.test.local"}},
       .host = "foo.test.local"},
      {.name = "WholeLabelWildcard", .certificate = {.hosts = {"*.test.local"}},
       .host = "foo.test.local", .served = true},
      {.name = "CommonNameOnlyForTheHost",
       .certificate = {.hosts = {"sql.test.local"}, .common_name_only = true},
       .host = "sql.test.local", .served = true},
      {.name = "CommonNameOnlyForAnotherHost",
       .certificate = {.hosts = {"other.test.local"}, .common_name_only = true},
       .host = "sql.test.local"},
      {.name = "SuiteWithoutForwardSecrecy",
       .certificate = {.hosts = {"127.0.0.1"}, .rsa_key = true}, .host = "127.0.0.1",
       .ciphers = "AES128-SHA"},
      {.name = "ForwardSecretSuiteOfAnRsaKey",
       .certificate = {.hosts = {"127.0.0.1"}, .rsa_key = true}, .host = "127.0.0.1",
       .ciphers = "ECDHE-RSA-AES128-SHA", .served = true},
      {.name = "Renegotiation", .certificate = {.hosts = {"127.0.0.1"}}, .host = "127.0.0.1",
       .renegotiate = true},
      // A reader of the first and one of the last option would disagree.
      {.name = "RepeatedEncryptionOption", .certificate = {.hosts = {"127.0.0.1"}},
       .host = "127.0.0.1",
       .prelogin_answer =
           prelogin_of({{kVersion, version}, {kEncryption, kRequired}, {kEncryption, kOff}})},
      {.name = "RepeatedOtherOption", .certificate = {.hosts = {"127.0.0.1"}}, .host = "127.0.0.1",
       .prelogin_answer = prelogin_of(
           {{kVersion, version}, {kEncryption, kRequired}, {kMars, kOff}, {kMars, "\x01"}})},
      {.name = "ServerAnswerWithOptionsOfItsOwn", .certificate = {.hosts = {"127.0.0.1"}},
       .host = "127.0.0.1",
       .prelogin_answer = prelogin_of({{kVersion, kServerVersion + std::string(2, '\0')},
                                       {kEncryption, kRequired},
                                       {kInstance, kServerMark + '\0'},
                                       {kMars, kOff}}),
       .served = true},
  };
  const auto trust = ambrova::trust_context(ca_file_.string());
  ASSERT_TRUE(trust) << trust.error().message;
  for (const TlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = options_for();
    const auto leaf = ca_.issue(c.certificate);
    options.cert_pem = leaf.cert_pem;
    options.key_pem = leaf.key_pem;
    options.tls_ciphers = c.ciphers;
    options.renegotiate = c.renegotiate;
    options.prelogin_answer = c.prelogin_answer;
    auto& server = start(options);
    const DriverView view = drive_relay(*trust, c.host, server.port(), true);
    EXPECT_EQ(view.logged_in, c.served);
    const auto logins = server.logins();
    EXPECT_EQ(logins.size(), c.served ? 1u : 0u);
    if (view.answer) {
      EXPECT_EQ(fakes::tds::prelogin_encryption(*view.answer), fakes::tds::encrypt::kNotSupported);
      const std::string answer(view.answer->begin(), view.answer->end());
      EXPECT_EQ(answer.find(kServerVersion), std::string::npos);
      EXPECT_EQ(answer.find(kServerMark), std::string::npos);
    }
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
