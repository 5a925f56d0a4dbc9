// Connecting through the real driver to the fake server.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>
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

// The test CA's certificate followed by a comment that fills the file to `size` bytes.
std::filesystem::path ca_file_of_size(ambrova_test::SqlTest& test, std::size_t size) {
  const auto path = test.dir_ / "padded.pem";
  std::string text = test.ca_.cert_pem();
  text.resize(size, '#');
  testing_support::write_file(path, text);
  return path;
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

// The login carries user and password in UTF-16: letters outside ASCII
// arrive as typed, not as their UTF-8 bytes read one by one.
TEST_F(Connect, UserAndPasswordOutsideAsciiArriveAsTyped) {
  struct Case {
    std::string user;
    std::string password;
  };
  const Case cases[] = {
      {"sa", "Пароль-Ёж 42"},
      {"sa", "Pa55-wörd"},
      {"Кладовщик", "ключ🔑"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.password);
    auto options = options_for();
    options.user = c.user;
    options.password = c.password;
    auto& server = start(options);
    auto s = settings();
    s.sql_user = c.user;
    auto client = ambrova::connect(s, common::Secret::from(c.password), helpers_, far_deadline());
    ASSERT_EQ(server.logins().size(), 1u);
    EXPECT_EQ(server.logins()[0].user, c.user);
    EXPECT_EQ(server.logins()[0].password, c.password);
    ASSERT_TRUE(client) << client.error().message;
  }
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

TEST_F(Connect, CaFileOfExactlyTheBoundIsTrusted) {
  start();
  auto s = settings();
  s.sql_ca_file = ca_file_of_size(*this, ambrova::longest_ca_file).string();
  auto client = ambrova::connect(s, password(), helpers_, far_deadline());
  EXPECT_TRUE(client) << client.error().message;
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
  auto client = ambrova::connect(s, password(), helpers_, far_deadline(), {.connect = 2s});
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
        Failure{.name = "CaFileOverTheBound",
                .settings = [](auto& test, auto& s) {
                  s.sql_ca_file = ca_file_of_size(test, ambrova::longest_ca_file + 1).string();
                }},
        Failure{.name = "EndlessCaFile", .settings = [](auto&, auto& s) { s.sql_ca_file = "/dev/zero"; }},
        Failure{.name = "FifoAsCaFile",
                .settings = [](auto& test, auto& s) {
                  const auto fifo = test.dir_ / "ca.fifo";
                  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                  s.sql_ca_file = fifo.string();
                }},
        Failure{.name = "BracketInHost",
                .settings = [](auto&, auto& s) { s.sql_host = "127.0.0.1]"; }},
        Failure{.name = "CommentCharacterInHost",
                .settings = [](auto&, auto& s) { s.sql_host = "127.0.0.1;x"; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Connect, StopRequestEndsAHangingConnectAtOnce) {
  auto options = options_for();
  options.hang_handshake = true;
  start(options);
  std::stop_source stop;
  const auto deadline = common::Deadline::after(5min, stop.get_token());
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
  auto client = ambrova::connect(settings(), password(), helpers_, common::Deadline::after(500ms));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, connect_message);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
}

}  // namespace

namespace {

TEST_F(Connect, ConnectGivenUpAtTheDeadlineClosesItsSocketSoon) {
  auto options = options_for();
  options.hang_handshake = true;
  auto& server = start(options);
  auto client = ambrova::connect(settings(), password(), helpers_, common::Deadline::after(500ms));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, connect_message);
  EXPECT_EQ(server.connections(), 1);
  // Until the 35 s limit the driver would keep the connection; wait well short of it.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (server.open_connections() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(server.open_connections(), 0);
}

TEST_F(Connect, TrustIsBuiltOncePerCaFileChoice) {
  const auto first = ambrova::trust_context(ca_file_.string());
  ASSERT_TRUE(first) << first.error().message;
  const auto again = ambrova::trust_context(ca_file_.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get());

  const auto none = ambrova::trust_context("");
  ASSERT_TRUE(none);
  EXPECT_NE(none->get(), first->get());

  // The file replaced by another CA: a new context, which trusts the new CA.
  fakes::TestCa other("Replacing CA");
  testing_support::write_file(ca_file_, other.cert_pem());
  const auto changed = ambrova::trust_context(ca_file_.string());
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->get(), first->get());
  start(fakes::certified_options(other));
  auto client = ambrova::connect(settings(), password(), helpers_, far_deadline());
  EXPECT_TRUE(client) << client.error().message;
}

TEST_F(Connect, AnyConfigurationFolderWorksAndTheProgramsOwnIsShortAndPrivate) {
  const auto restore = client_config_folder();
  // A folder path like that of a long home folder: no line of the client's
  // configuration may depend on it.
  testing_support::TempDir base;
  auto deep = base.path();
  while (deep.string().size() < 240) deep /= std::string(20, 'h');
  ASSERT_TRUE(ambrova::use_private_client_config(deep / "client"));
  start();
  auto client = ambrova::connect(settings(), password(), helpers_, far_deadline());
  EXPECT_TRUE(client) << client.error().message;

  std::filesystem::path folder;
  {
    auto own = ambrova::use_private_client_config();
    ASSERT_TRUE(own) << own.error().message;
    folder = own->folder();
    EXPECT_LT(folder.string().size(), 40u);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(ambrova::client_config_file(), folder / "freetds.conf");
    start();
    auto second = ambrova::connect(settings(), password(), helpers_, far_deadline());
    EXPECT_TRUE(second) << second.error().message;
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
  ASSERT_TRUE(ambrova::use_private_client_config(restore));
}

TEST_F(Connect, ConcurrentConnectsToTwoServersEachReachTheirOwn) {
  auto& first = start();
  auto first_settings = settings();
  auto second_server = std::make_unique<fakes::FakeTdsServer>(options_for());
  auto second_settings = settings();
  second_settings.sql_host = "localhost";
  second_settings.sql_port = second_server->port();
  constexpr int rounds = 8;
  auto run = [&](const config::Settings& s, int& good) {
    for (int i = 0; i < rounds; ++i) good += ambrova::connect(s, password(), helpers_, far_deadline()) ? 1 : 0;
  };
  int first_good = 0;
  int second_good = 0;
  {
    std::jthread a([&] { run(first_settings, first_good); });
    std::jthread b([&] { run(second_settings, second_good); });
  }
  EXPECT_EQ(first_good, rounds);
  EXPECT_EQ(second_good, rounds);
  EXPECT_EQ(first.logins().size(), static_cast<std::size_t>(rounds));
  EXPECT_EQ(second_server->logins().size(), static_cast<std::size_t>(rounds));
  for (const auto& login : second_server->logins()) EXPECT_EQ(login.server_name, "localhost");
}

}  // namespace
