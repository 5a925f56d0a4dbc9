// The connection setup's commands in the worker: the session restore in
// front of each, the cabinet check, the journal line and the one answer,
// against the fake service and the fake SQL Server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "fakes/setup_tables.hpp"
#include "running_worker.hpp"
#include "support/exchange_fixture.hpp"

namespace {

using namespace worker_tests;
using desktop::event::DatabaseChecked;
using desktop::event::PortsDetected;

// The fake server's password, distinct enough to be found in any file.
constexpr std::string_view sql_password = "Qz7-SqlPassword-9wX";

// Starts every test from a state in which the check can succeed: a running fake SQL Server, a
// saved session and a saved SQL password. Each test then spoils only what it is about. The
// handlers run either directly on a worker::Task, where the events are in the channel once the
// call returns, or through RunningWorker, where they arrive later from another thread.
class SetupChecks : public exchange_test::ExchangeTest {
 protected:
  SetupChecks() {
    // The clock in services() stands still at unix_now, so this access token has an hour left
    // however long the test runs.
    keychain_.put(config::secret_service, auth::session_account,
                  Value{{"access", "access-1"}, {"refresh", "refresh-1"},
                        {"access_until", unix_now + 3600}, {"refresh_until", unix_now + 86400}}
                      .dump());
    fakes::TdsServerOptions options = options_for();
    options.password = std::string(sql_password);
    start(std::move(options));
    // The same password as the server's, so a check with nothing typed can still log in with the
    // saved one.
    keychain_.put(config::secret_service, config::sql_password_account, std::string(sql_password));
    fakes::serve_setup_tables(*server_, {{7, "Магазин"}}, 643);
  }

  // The port probe is handed over here, so a test fills ports_.candidates before it builds its
  // task or worker.
  worker::Services services() {
    return worker::Services{auth::SessionServices{service_.client(), keychain_, data_dir(),
                                                  [] { return unix_now; }},
                            helpers_, {}, {}, ports_};
  }

  // The journal lines of a cabinet as parsed objects.
  std::vector<Value> journal(std::uint64_t cabinet) const {
    // Each cabinet has its own folder, so a line written under the wrong number is missing from
    // the expected one. Without a file the result is empty, and callers check the size before
    // indexing.
    const auto path = data_dir() / "diagnostics" / std::to_string(cabinet) / "exchange-0.log";
    std::vector<Value> out;
    if (!std::filesystem::exists(path)) return out;
    std::istringstream lines(testing_support::read_file(path));
    for (std::string line; std::getline(lines, line);) out.push_back(Value::parse(line));
    return out;
  }

  // True when some file under the data folder holds the SQL password.
  bool password_in_data_folder() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir())) {
      if (entry.is_regular_file() &&
          testing_support::read_file(entry.path()).find(sql_password) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // One check run directly on a task with the connection as saved settings.
  common::Result<setup::DatabaseCheck> check(config::Settings edited, std::string_view typed) {
    // The task holds the unedited settings while the edited ones travel in the command. The cases
    // of a new user and another cabinet rest on that difference.
    worker::Task task(services(), connection(), channel.notifier, {});
    worker::check_database(task, worker::command::CheckDatabase{common::Secret::from(typed),
                                                                std::move(edited)});
    // all_of returns pointers into the vector it is given, so the events are first stored in
    // `seen`, which outlives this function; a temporary would leave the pointers dangling.
    auto answers = all_of<DatabaseChecked>(seen = channel.receiver.take_all());
    EXPECT_EQ(answers.size(), 1u);
    // EXPECT_EQ only records the failure and goes on, and ASSERT_EQ can't be used in a function
    // that returns a value. This return keeps answers[0] from being read in an empty list.
    if (answers.size() != 1) return common::fail("(no single answer)");
    return answers[0]->check;
  }

  setup::PortProbe ports_{};
  std::vector<desktop::UiEvent> seen;
  desktop::UiChannel channel = desktop::ui_channel({});
};

TEST_F(SetupChecks, TheCheckAnswersOnceAndJournalsWithoutThePassword) {
  struct Case {
    const char* name;
    std::function<void(config::Settings&)> edit;
    std::string typed;
    std::optional<std::string> message;  // nothing: Ready
    std::uint64_t journal_cabinet = 42;
  };
  const std::string typed(sql_password);
  // The wrong password is the right one plus a letter, so the search for the right one in the data
  // folder would find a leaked wrong one too. The new user has nothing typed, and the password
  // saved for the earlier user must not be tried for it.
  const std::vector<Case> cases = {
      {"typed", [](config::Settings&) {}, typed, std::nullopt},
      {"the keychain's", [](config::Settings&) {}, "", std::nullopt},
      {"a wrong password", [](config::Settings&) {}, typed + "x",
       std::string(ambrova_test::connect_message)},
      {"a new user without one", [](config::Settings& s) { s.sql_user = "reader"; }, "",
       "Введите пароль пользователя SQL с правами SELECT"},
      {"another cabinet", [](config::Settings& s) { s.cabinet_id = 43; }, typed,
       "Кабинет изменился. Повторите вход", 43},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly one line is expected per row. Without this the second row would find two, its own
    // and the first row's.
    std::filesystem::remove_all(data_dir() / "diagnostics");
    // The server counts connections over the whole test, so a row can only compare with the count
    // at its own start.
    const int connections = server_->connections();
    config::Settings edited = connection();
    c.edit(edited);
    auto result = check(edited, c.typed);
    const auto lines = journal(c.journal_cabinet);
    ASSERT_EQ(lines.size(), 1u);
    if (!c.message) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(std::get<setup::check::Ready>(*result),
                (setup::check::Ready{"Ambrova", {{"Магазин", 7}}, 643}));
      EXPECT_EQ(lines[0].at("event"), "database-checked");
      EXPECT_EQ(lines[0].at("details"), (Value{{"source", "ambrova"}}));
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, *c.message);
      EXPECT_EQ(lines[0].at("event"), "database-check-failed");
    }
    // A changed cabinet is refused before the SQL Server is contacted, though the typed password
    // is right.
    if (c.journal_cabinet == 43) {
      EXPECT_EQ(server_->connections(), connections);
    }
    // Searched while this row's journal is still on disk, after successes and failures alike.
    EXPECT_FALSE(password_in_data_folder());
  }
}

TEST_F(SetupChecks, WithoutASessionTheCheckAnswersWithItsMessage) {
  std::ignore = keychain_.remove(config::secret_service, auth::session_account);
  auto result = check(connection(), sql_password);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Войдите в кабинет Tarvik");
  const auto lines = journal(42);
  // Only the last line is pinned down, unlike the exact count in the table test.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().at("event"), "database-check-failed");
  // The fixture is built anew for this test, so the count can be compared with zero directly.
  EXPECT_EQ(server_->connections(), 0);
}

// A port of 127.0.0.1 bound without listening: a connect to it is refused.
class RefusedPort {
 public:
  RefusedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Zeroed, so sin_port is 0 and the system picks a free port; getsockname below then reads
    // which one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    port = ntohs(address.sin_port);
  }
  std::uint16_t port = 0;

 private:
  // Kept open as long as the object lives, so that no other program can take the port and begin to
  // answer on it.
  platform::UniqueFd fd_;
};

TEST_F(SetupChecks, TheCommandsReachTheirHandlersThroughTheQueue) {
  RefusedPort refused;
  // The refused port comes first, so the search must go on past a failure to find the server.
  ports_.candidates = {refused.port, server_->port()};
  // Declared after `refused` and so destroyed before it: the worker's thread has ended by the time
  // the port is given up.
  RunningWorker worker(services(), connection(), channel.notifier);
  ASSERT_TRUE(worker.send(worker::command::DetectPorts{}));
  ASSERT_TRUE(collect_until<PortsDetected>(channel.receiver, seen));
  EXPECT_EQ(all_of<PortsDetected>(seen)[0]->ports, std::vector<std::uint16_t>{server_->port()});

  // The empty secret stands for nothing typed; the login works with the password the fixture saved
  // in the keychain.
  ASSERT_TRUE(worker.send(worker::command::CheckDatabase{common::Secret{}, connection()}));
  ASSERT_TRUE(collect_until<DatabaseChecked>(channel.receiver, seen));
  // Looked up afresh, since collecting more events may have moved the contents of `seen` and made
  // earlier pointers invalid.
  const auto& checked = all_of<DatabaseChecked>(seen)[0]->check;
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_TRUE(std::holds_alternative<setup::check::Ready>(*checked));
}

TEST_F(SetupChecks, ThePortSearchFollowsTheSessionRestore) {
  ports_.candidates = {server_->port()};
  // One task serves all three searches, because what it remembers of the session decides which
  // events the second one sends.
  worker::Task task(services(), connection(), channel.notifier, {});
  using desktop::event::CabinetData;
  using desktop::event::History;
  using desktop::event::Session;

  worker::detect_ports(task);
  // take_all empties the queue, so each comparison covers the events of one search only.
  EXPECT_EQ(kinds(seen = channel.receiver.take_all()),
            (std::vector<std::size_t>{kind<Session>, kind<History>, kind<CabinetData>,
                                      kind<PortsDetected>}));
  // The session unchanged: the cabinet data is not loaded again.
  worker::detect_ports(task);
  seen = channel.receiver.take_all();
  ASSERT_EQ(kinds(seen), std::vector<std::size_t>{kind<PortsDetected>});
  EXPECT_EQ(std::get<PortsDetected>(seen[0]).ports, std::vector<std::uint16_t>{server_->port()});

  // Signed out: the restore reports it and no list is sent.
  std::ignore = keychain_.remove(config::secret_service, auth::session_account);
  // Nothing tells the task about the sign-out. Deleting the keychain entry is enough, as the
  // restore in front of the search notices it.
  worker::detect_ports(task);
  seen = channel.receiver.take_all();
  ASSERT_EQ(kinds(seen), std::vector<std::size_t>{kind<Session>});
  EXPECT_TRUE(std::holds_alternative<auth::SignedOut>(std::get<Session>(seen[0]).state));
}

}  // namespace
