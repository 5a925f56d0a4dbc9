// Connecting through the real driver to the fake server.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ambrova/client_config.hpp"
#include "fakes/tds/tokens.hpp"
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
  // The address has port 0, so bind lets the kernel pick a free port and getsockname reads back
  // which one it was. Closing the socket leaves that port without a listener.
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
  // The size must be at least that of the certificate, since resize would otherwise cut it off.
  // The filling stands outside the PEM block and leaves the certificate readable.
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
  // This is the initial block size written into the client's section, so it also shows that the
  // driver read that section.
  EXPECT_EQ(logins[0].packet_size, 16383u);
  EXPECT_FALSE(client->broken());
}

TEST_F(Connect, DatabaseIsNamedOnlyWhenNotBlankAndThenAsStored) {
  struct Case {
    std::string sql_db;
    std::string sent;
  };
  // The spaces around X must reach the server, since only a wholly blank name counts as none. The
  // client is dropped at once, but the fake keeps the login it recorded.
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
  // Both values hold semicolons and braces, yet neither has a closing brace directly followed by a
  // semicolon, the one sequence that cannot be carried. The password's last brace gives "b}};" in
  // the string, where the first such pair is the true end.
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
  // The last password contains a character beyond the 16-bit range, which takes two UTF-16 units,
  // so a conversion that handles one unit per letter would fail on it.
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
    // What arrived is compared before the outcome of the connect, so a wrongly converted password
    // shows up as text and not merely as a refused login.
    ASSERT_EQ(server.logins().size(), 1u);
    EXPECT_EQ(server.logins()[0].user, c.user);
    EXPECT_EQ(server.logins()[0].password, c.password);
    ASSERT_TRUE(client) << client.error().message;
  }
}

TEST_F(Connect, PasswordThatTheConnectionStringCannotCarryIsRefused) {
  auto options = options_for();
  // The fake would accept this very password, so the refusal can come only from the client's side;
  // zero connections confirm that nothing was sent.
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
  // The .der and .crt files hold the same bytes, so the format has to be found without relying on
  // one file extension. The .crt round also connects by name, which the fake's certificate covers
  // besides the address.
  for (const auto& file : {ca_file_, der, crt}) {
    start();
    auto s = settings();
    s.sql_ca_file = file.string();
    s.sql_host = file == crt ? "localhost" : "127.0.0.1";
    auto client = ambrova::connect(s, password(), helpers_, far_deadline());
    EXPECT_TRUE(client) << file;
  }
}

// Together with the CaFileOverTheBound case, one byte longer, this pins the limit: the bound
// itself is still accepted.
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

// Both steps do nothing by default, so a case names only the side it changes. Designated
// initializers must follow the order of the fields: name, server, settings.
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

// The order matters: the server step has to change the options before the fake starts, while
// settings() needs the started fake for its port. The 2 s limit keeps the case that never answers
// short, as the deadline itself is far away.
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

// Certificate and key are replaced together, because a server cannot present a certificate with a
// key that does not belong to it.
void use_certificate(const fakes::CertifiedKey& leaf, TdsServerOptions& options) {
  options.cert_pem = leaf.cert_pem;
  options.key_pem = leaf.key_pem;
}

// Each case departs from a setup that connects, so its own change is the cause of the failure. All
// give the same message, whether the fault lies in the certificate, the network, the login or the
// CA file. The last argument uses the case's name as the test's name.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectFailure,
    ::testing::Values(
        Failure{.name = "UntrustedCertificate",
                .server = [](auto&, auto& options) {
                  // The certificate covers the right hosts, so only its unknown issuer can make it
                  // fail.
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
                  // The certificate is valid for the address that localhost leads to, but not for
                  // the name itself. The check must therefore use the host as it stands in the
                  // settings and not the address reached.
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
                  // Opening a FIFO for reading normally blocks until a writer comes, and none does
                  // here. The connect has to give its message without waiting on the file. A
                  // failed ASSERT in this function leaves only the function, not the test.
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
  // The deadline is 5 minutes away, so only the stop request, made after 200 ms while the
  // handshake hangs, can end the connect this early.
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
  // No connect limit is passed, so the default one applies and the 500 ms of the deadline have to
  // cut it short.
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
  // The fake did accept the connection before the connect was given up, so the count of open
  // connections below falls to 0 because one was closed, not because none was made.
  EXPECT_EQ(server.connections(), 1);
  // Until the 35 s limit the driver would keep the connection; wait well short of it.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (server.open_connections() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(server.open_connections(), 0);
}

// The socket inodes of this process's descriptors.
std::set<std::string> own_socket_inodes() {
  std::set<std::string> inodes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may be closed between the listing and this call, by another thread or when the
    // listing's own descriptor goes. The error code skips such an entry where an exception would
    // end the test.
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:[") && target.ends_with("]")) {
      // For "socket:[12345]", 14 characters long, this takes 14 - 9 = 5 characters from position
      // 8, which gives "12345".
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

// The ports that sockets of this process listen on at 127.0.0.1, found in the
// kernel's socket table (which any user can read) by their inodes.
std::set<std::uint16_t> own_listening_ports() {
  // The kernel's table lists the sockets of all processes, and the inodes pick out those of this
  // one.
  const auto inodes = own_socket_inodes();
  std::set<std::uint16_t> ports;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    constexpr std::string_view loopback = "0100007F:";
    if (state == "0A" && local.starts_with(loopback) && inodes.contains(inode)) {
      ports.insert(static_cast<std::uint16_t>(std::stoul(local.substr(loopback.size()), nullptr, 16)));
    }
  }
  return ports;
}

// A port this process listens on that `before` does not hold, waited for a while.
std::optional<std::uint16_t> new_listening_port(const std::set<std::uint16_t>& before) {
  // The relay opens its port on another thread at a moment the test cannot know, so the table is
  // read again every 5 ms until a new port appears.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    for (const auto port : own_listening_ports()) {
      if (!before.contains(port)) return port;
    }
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// Waits up to 20 s for `size` bytes on `fd`; false when they did not come.
bool read_report(int fd, void* data, std::size_t size) {
  pollfd one{fd, POLLIN, 0};
  // One read is enough, because a few bytes written to a pipe at once arrive whole. When the
  // writer has ended without a report, poll wakes up, read returns 0 and the result is false.
  return ::poll(&one, 1, 20'000) == 1 && ::read(fd, data, size) == static_cast<ssize_t>(size);
}

// Another process of `uid` on the relay's port: it connects, reports it
// with one byte on `report`, sends a driver's pre-login and reports the count
// of bytes that came back before the relay closed or 5 s passed. Only
// system calls run in the child, as the test process has threads.
pid_t start_intruder(std::uint16_t port, uid_t uid, int report) {
  // The message is built before the fork, since allocating in the child could wait forever on a
  // lock that another thread held at that moment.
  const auto payload = fakes::tds::prelogin_answer(0x00);
  // The eight header bytes count towards the packet's length. Only its low byte is filled in, so
  // header and payload together must stay below 256 bytes.
  std::vector<unsigned char> prelogin{0x12, 0x01, 0, static_cast<unsigned char>(8 + payload.size()),
                                      0, 0, 1, 0};
  prelogin.insert(prelogin.end(), payload.begin(), payload.end());
  const pid_t pid = ::fork();
  // Both the parent and a failed fork return here; the caller recognizes the failure by -1.
  if (pid != 0) return pid;
  // The groups and the group ID have to go first, because after setuid the process no longer has
  // the right to change them.
  if (uid != ::getuid() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
    ::_exit(2);
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
  const char connected = 'c';
  // The byte goes out before the pre-login, so the parent can let the driver go on as soon as the
  // intruder is first in line, without waiting for the relay's reaction.
  if (::write(report, &connected, 1) != 1) ::_exit(4);
  ::send(fd, prelogin.data(), prelogin.size(), MSG_NOSIGNAL);
  long received = 0;
  std::array<char, 4096> buffer{};
  // The 5 s start anew after each piece received. A close or a reset by the relay ends the loop
  // earlier.
  for (pollfd one{fd, POLLIN, 0}; ::poll(&one, 1, 5000) == 1;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    received += n;
  }
  ::_exit(::write(report, &received, sizeof received) == sizeof received ? 0 : 5);
}

// Any local user can connect to the relay's port, and may be first there
// (the driver connects only once the configuration file is its connect's):
// such a connection learns nothing, and the relay waits on for its driver.
TEST_F(Connect, RelayServesOnlyTheDriverOfThisProcess) {
  struct Case {
    const char* name;
    uid_t uid;
  };
  // The second case has the same user ID as the test, so a relay that compared only users would
  // let it in; it must tell processes apart.
  const Case cases[] = {{"AnotherUser", 65534}, {"AnotherProcessOfTheSameUser", ::getuid()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.uid != ::getuid() && ::getuid() != 0) {
      std::cout << c.name << ": skipped, only root can start a process of another user\n";
      continue;
    }
    auto& server = start();
    // Taken after the fake has started, so the fake's own port, which also belongs to this
    // process, is not mistaken for the relay's.
    const auto before = own_listening_ports();
    std::array<int, 2> report{-1, -1};
    ASSERT_EQ(::pipe2(report.data(), O_CLOEXEC), 0);
    // Holding the turn keeps the driver from connecting until the intruder has.
    auto turn = ambrova::ConfigTurn::take(far_deadline());
    ASSERT_TRUE(turn);
    // The connect blocks until the turn is free, so it runs on its own thread. Its relay already
    // listens during that wait, which gives the intruder time to be first.
    auto connecting = std::async(std::launch::async, [&] {
      return ambrova::connect(settings(), password(), helpers_, far_deadline());
    });
    const auto port = new_listening_port(before);
    // The child has its own copy of the write end. Once the parent closes its copy, a child that
    // dies early ends the pipe, and read_report fails at once instead of after 20 s.
    const pid_t intruder = port ? start_intruder(*port, c.uid, report[1]) : -1;
    ::close(report[1]);
    char connected = 0;
    const bool intruded = intruder > 0 && read_report(report[0], &connected, 1) && connected == 'c';
    // The turn is given back and the connect awaited before any ASSERT below. A return while the
    // turn was held would first destroy the future, which waits for the connect, which in turn
    // waits for the turn.
    turn->release();
    auto client = connecting.get();
    long received = -1;
    const bool reported = intruded && read_report(report[0], &received, sizeof received);
    int status = -1;
    // The child is collected only after its second report was read or given up, and before the
    // checks, so no failed check leaves it behind.
    if (intruder > 0) ::waitpid(intruder, &status, 0);
    ::close(report[0]);

    ASSERT_TRUE(port);
    ASSERT_TRUE(intruded);
    ASSERT_TRUE(reported);
    // Not even an answer to the pre-login came back. The real driver still got through on the same
    // relay, with a single accepted login at the server.
    EXPECT_EQ(received, 0);
    EXPECT_TRUE(client) << client.error().message;
    ASSERT_EQ(server.logins().size(), 1u);
    EXPECT_TRUE(server.logins()[0].accepted);
  }
}

TEST_F(Connect, TrustIsBuiltOncePerCaFileChoice) {
  const auto first = ambrova::trust_context(ca_file_.string());
  ASSERT_TRUE(first) << first.error().message;
  const auto again = ambrova::trust_context(ca_file_.string());
  ASSERT_TRUE(again);
  // The same pointer means that the second call got the context already built, without reading the
  // certificates into a new one.
  EXPECT_EQ(first->get(), again->get());

  const auto none = ambrova::trust_context("");
  ASSERT_TRUE(none);
  EXPECT_NE(none->get(), first->get());

  // The file replaced by another CA: a new context, which trusts the new CA.
  fakes::TestCa other("Replacing CA");
  // The path stays the same and only the content changes, so a context remembered by path alone
  // would be out of date here.
  testing_support::write_file(ca_file_, other.cert_pem());
  const auto changed = ambrova::trust_context(ca_file_.string());
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->get(), first->get());
  // The fake now presents a certificate of the new CA, while settings() still names the same CA
  // file. The connect succeeds only with the rebuilt context.
  start(fakes::certified_options(other));
  auto client = ambrova::connect(settings(), password(), helpers_, far_deadline());
  EXPECT_TRUE(client) << client.error().message;
}

TEST_F(Connect, AnyConfigurationFolderWorksAndTheProgramsOwnIsShortAndPrivate) {
  // The configuration counts for the whole process, so the shared folder is kept as a copy and set
  // again at the end for the tests that follow.
  const auto restore = client_config_folder();
  // A folder path like that of a long home folder: no line of the client's
  // configuration may depend on it.
  testing_support::TempDir base;
  // Each round adds a separator and 20 letters, so the path ends between 240 and 260 characters.
  // The test creates none of these folders itself.
  auto deep = base.path();
  while (deep.string().size() < 240) deep /= std::string(20, 'h');
  ASSERT_TRUE(ambrova::use_private_client_config(deep / "client"));
  start();
  auto client = ambrova::connect(settings(), password(), helpers_, far_deadline());
  EXPECT_TRUE(client) << client.error().message;

  std::filesystem::path folder;
  {
    // Called without a folder, the function returns an object that owns a folder of its own. The
    // block limits its life: at its end the folder must be gone, which is checked right after.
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
  // settings() describes the fake held by the fixture, which has room for one. The second fake is
  // therefore built beside it, and its settings differ from the first only in host and port.
  auto first_settings = settings();
  auto second_server = std::make_unique<fakes::FakeTdsServer>(options_for());
  auto second_settings = settings();
  second_settings.sql_host = "localhost";
  second_settings.sql_port = second_server->port();
  constexpr int rounds = 8;
  // Each thread counts in its own variable, so the counters need no lock.
  auto run = [&](const config::Settings& s, int& good) {
    for (int i = 0; i < rounds; ++i) good += ambrova::connect(s, password(), helpers_, far_deadline()) ? 1 : 0;
  };
  int first_good = 0;
  int second_good = 0;
  {
    // The threads are joined when the block ends, so both counters are final when they are
    // compared.
    std::jthread a([&] { run(first_settings, first_good); });
    std::jthread b([&] { run(second_settings, second_good); });
  }
  EXPECT_EQ(first_good, rounds);
  EXPECT_EQ(second_good, rounds);
  // The logins are counted at each server as well: a connect that read the other one's
  // configuration could still succeed, but would give uneven counts, such as 9 and 7.
  EXPECT_EQ(first.logins().size(), static_cast<std::size_t>(rounds));
  EXPECT_EQ(second_server->logins().size(), static_cast<std::size_t>(rounds));
  for (const auto& login : second_server->logins()) EXPECT_EQ(login.server_name, "localhost");
}

}  // namespace
