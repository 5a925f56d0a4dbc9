// Connecting through the real driver to the fake server.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ambrova/client_config.hpp"
#include "support/sql_fixture.hpp"

namespace {

using ambrova_test::client_config_folder;
using ambrova_test::connect_message;
using ambrova_test::far_deadline;
using fakes::TdsServerOptions;
using namespace std::chrono_literals;

class Connect : public ambrova_test::SqlTest {};

// A port on 127.0.0.1 that was free a moment ago and has no listener.
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST_F(Connect, LoginCarriesNameIntentUserAndDatabase) {
  auto& server = start();
  auto client = ambrova::connect(settings(), password(), helpers_, far_deadline());
  ASSERT_TRUE(client) << client.error().message;
  const auto logins = server.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].app_name, "Tarvik.Connector/0.0.2");
  EXPECT_TRUE(logins[0].read_only_intent);
  EXPECT_EQ(logins[0].user, "sa");
  EXPECT_EQ(logins[0].password, "secret");
  EXPECT_EQ(logins[0].database, "Ambrova");
  EXPECT_TRUE(logins[0].login_encrypted);
  EXPECT_TRUE(logins[0].fully_encrypted);
  EXPECT_FALSE(client->broken());
}

TEST_F(Connect, DatabaseIsNamedOnlyWhenNotBlankAndThenAsStored) {
  struct Case {
    std::string sql_db;
    std::string sent;
  };
  for (const Case& c : {Case{"", ""}, Case{"   ", ""}, Case{" X ", " X "}}) {
    auto& server = start();
    auto s = settings();
    s.sql_db = c.sql_db;
    ASSERT_TRUE(ambrova::connect(s, password(), helpers_, far_deadline())) << "'" << c.sql_db << "'";
    ASSERT_EQ(server.logins().size(), 1u);
    EXPECT_EQ(server.logins()[0].database, c.sent) << "'" << c.sql_db << "'";
  }
}

TEST_F(Connect, UserAndPasswordWithConnectionStringCharactersArriveAsTyped) {
  auto options = options_for();
  options.user = " u;ser}} {x";
  options.password = "p}w;d={a}}b}";
  auto& server = start(options);
  auto s = settings();
  s.sql_user = options.user;
  auto client = ambrova::connect(s, common::Secret::from(options.password), helpers_, far_deadline());
  ASSERT_TRUE(client) << client.error().message;
  ASSERT_EQ(server.logins().size(), 1u);
  EXPECT_EQ(server.logins().at(0).user, options.user);
  EXPECT_EQ(server.logins().at(0).password, options.password);
}

TEST_F(Connect, PasswordThatTheConnectionStringCannotCarryIsRefused) {
  auto options = options_for();
  options.password = "a};PWD=b";
  auto& server = start(options);
  auto client = ambrova::connect(settings(), common::Secret::from(options.password), helpers_, far_deadline());
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, connect_message);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(Connect, TestCaAsPemOrDerFileIsTrusted) {
  const auto der = dir_ / "ca.der";
  testing_support::write_file(der, ca_.cert_der());
  const auto crt = dir_ / "ca.crt";
  testing_support::write_file(crt, ca_.cert_der());
  for (const auto& file : {ca_file_, der, crt}) {
    start();
    auto s = settings();
    s.sql_ca_file = file.string();
    s.sql_host = file == crt ? "localhost" : "127.0.0.1";
    auto client = ambrova::connect(s, password(), helpers_, far_deadline());
    EXPECT_TRUE(client) << file;
  }
}

TEST_F(Connect, BundleIsRemovedAfterTheConnect) {
  start();
  ASSERT_TRUE(ambrova::connect(settings(), password(), helpers_, far_deadline()));
  EXPECT_EQ(testing_support::count_temp_files(client_config_folder()), 0);
}

struct Failure {
  const char* name;
  // Changes the fake's options before it starts.
  std::function<void(ambrova_test::SqlTest&, TdsServerOptions&)> server = [](auto&, auto&) {};
  // Changes the settings made for the started fake.
  std::function<void(ambrova_test::SqlTest&, config::Settings&)> settings = [](auto&, auto&) {};
};

// Names the case in test listings (the default prints the raw bytes, pointers included).
void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class ConnectFailure : public ambrova_test::SqlTest,
                       public ::testing::WithParamInterface<Failure> {};

TEST_P(ConnectFailure, GivesTheOneMessage) {
  auto options = options_for();
  GetParam().server(*this, options);
  start(options);
  auto s = settings();
  GetParam().settings(*this, s);
  auto client = ambrova::connect(s, password(), helpers_, far_deadline(), 2s);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, connect_message);
  EXPECT_EQ(testing_support::count_temp_files(client_config_folder()), 0);
}

void use_certificate(const fakes::CertifiedKey& leaf, TdsServerOptions& options) {
  options.cert_pem = leaf.cert_pem;
  options.key_pem = leaf.key_pem;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectFailure,
    ::testing::Values(
        Failure{.name = "UntrustedCertificate",
                .server = [](auto&, auto& options) {
                  use_certificate(fakes::TestCa("Other CA").issue({"127.0.0.1", "localhost"}),
                                  options);
                }},
        Failure{.name = "SystemRootsOnly",
                .settings = [](auto&, auto& s) { s.sql_ca_file = ""; }},
        Failure{.name = "CertificateForAnotherAddress",
                .server = [](auto& test, auto& options) {
                  use_certificate(test.ca_.issue({"sql.example.org"}), options);
                }},
        Failure{.name = "CertificateForAnotherName",
                .server = [](auto& test, auto& options) {
                  use_certificate(test.ca_.issue({"sql.example.org", "127.0.0.1"}), options);
                },
                .settings = [](auto&, auto& s) { s.sql_host = "localhost"; }},
        Failure{.name = "NoEncryptionOffered",
                .server = [](auto&, auto& options) {
                  options.encryption = TdsServerOptions::Encryption::NotSupported;
                }},
        Failure{.name = "WrongPassword",
                .server = [](auto&, auto& options) { options.password = "other"; }},
        Failure{.name = "ClosedPort", .settings = [](auto&, auto& s) { s.sql_port = closed_port(); }},
        Failure{.name = "NameDoesNotResolve",
                .settings = [](auto&, auto& s) { s.sql_host = "no-such-host.invalid"; }},
        Failure{.name = "NeverAnswers",
                .server = [](auto&, auto& options) { options.hang_handshake = true; }},
        Failure{.name = "MissingCaFile",
                .settings = [](auto& test, auto& s) {
                  s.sql_ca_file = (test.dir_ / "none.pem").string();
                }},
        Failure{.name = "CaFileWithoutCertificate",
                .settings = [](auto& test, auto& s) {
                  testing_support::write_file(test.dir_ / "bad.pem", "not a certificate");
                  s.sql_ca_file = (test.dir_ / "bad.pem").string();
                }},
        Failure{.name = "CommentCharacterInHost",
                .settings = [](auto&, auto& s) { s.sql_host = "127.0.0.1;x"; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Connect, StopRequestEndsAHangingConnectAtOnce) {
  auto options = options_for();
  options.hang_handshake = true;
  start(options);
  std::stop_source stop;
  const auto deadline = worker::Deadline::after(5min, stop.get_token());
  std::jthread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  const auto began = std::chrono::steady_clock::now();
  auto client = ambrova::connect(settings(), password(), helpers_, deadline);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, connect_message);
  // The driver alone would wait for its 35 s login time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
}

TEST_F(Connect, DeadlineShorterThanTheLimitEndsTheConnect) {
  auto options = options_for();
  options.hang_handshake = true;
  start(options);
  const auto began = std::chrono::steady_clock::now();
  auto client = ambrova::connect(settings(), password(), helpers_, worker::Deadline::after(500ms));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, connect_message);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
}

}  // namespace
