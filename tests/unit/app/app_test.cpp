/*
 * Checks how the runtime shuts down and how uninstall cleanup treats a user's account. The
 * shutdown tests block threads on atomic flags and read those flags right after shutdown()
 * returns, which shows whether it waited. The cleanup tests build an account in a temporary home
 * with an in-memory keychain, run app::uninstall_cleanup on it and look at the files and entries
 * left. Cleanup finds its folders through the environment, so an Account has to exist before the
 * call.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "app/app.hpp"
#include "fakes/memory_secret_store.hpp"
#include "support/environment.hpp"
#include "support/test_support.hpp"

namespace {

using testing_support::write_file;

TEST(Runtime, ShutdownStopsTheTaskAndWaitsForIt) {
  std::atomic<bool> started = false;
  std::atomic<bool> returned = false;
  // Declared after the flags, so it is destroyed before them; the task writes to both by
  // reference.
  app::Runtime runtime;
  ASSERT_TRUE(runtime.spawn([&](std::stop_token stop) {
    started = true;
    while (!stop.stop_requested()) std::this_thread::yield();
    returned = true;
  }));
  while (!started) std::this_thread::yield();
  // Only one long-running task.
  auto second = runtime.spawn([](std::stop_token) {});
  // The first task is known to be running here, because the loop above waited for its flag.
  EXPECT_FALSE(second);
  runtime.shutdown();
  EXPECT_TRUE(returned);
  runtime.shutdown();  // nothing left to stop
}

TEST(Runtime, ShutdownWaitsForSqlHelpersUpToItsBound) {
  struct Flags {
    std::atomic<bool> release = false;
    std::atomic<bool> ended = false;
  };
  // Shared and captured by value: the stuck helper is still polling its flags after the runtime is
  // gone, so they cannot live on this stack frame.
  auto quick = std::make_shared<Flags>();
  auto stuck = std::make_shared<Flags>();
  {
    app::Runtime runtime;
    for (const auto& flags : {quick, stuck}) {
      ASSERT_TRUE(runtime.sql_helpers().start([flags] {
        while (!flags->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        flags->ended = true;
      }));
    }
    // Releases one helper 200 ms into the shutdown, so finding it ended below means shutdown()
    // really waited.
    std::jthread releaser([quick] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      quick->release = true;
    });
    // Returns although one helper never ends, after the other has ended.
    runtime.shutdown();
    EXPECT_TRUE(quick->ended);
    EXPECT_FALSE(stuck->ended);
    // The stuck helper is still running, yet the runtime no longer keeps it.
    EXPECT_EQ(runtime.sql_helpers().kept(), 0u);
  }
  // Lets the remaining thread leave its loop; its own copy of the pointer keeps the flags alive
  // until then.
  stuck->release = true;
}

// An account where the connector ran: data folder, autostart entry, both
// keychain entries, and an entry of another program.
struct Account {
  Account() {
    env.set("HOME", dir.path().string());
    // With both XDG variables unset, the data and autostart paths fall back to their defaults
    // under HOME, which is the temporary folder.
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("XDG_DATA_HOME", std::nullopt);
    keychain.write("ru.tarvik.ambrova", "jwt-session", common::Secret::from("s"));
    keychain.write("ru.tarvik.ambrova", "sql-password", common::Secret::from("p"));
    // Same account name under another service, so a removal that matched on the account name alone
    // would be noticed.
    keychain.write("other.service", "jwt-session", common::Secret::from("kept"));
    std::filesystem::create_directories(data);
    write_file(data / "settings.json", "{}");
    std::filesystem::create_directories(entry.parent_path());
    write_file(entry, "[Desktop Entry]\n");
  }

  bool has(std::string_view service, std::string_view account) {
    return keychain.read(service, account).has_value();
  }

  // Comes first because data and entry are built from it, before the constructor body runs.
  testing_support::TempDir dir;
  testing_support::ScopedEnvironment env;
  fakes::MemorySecretStore keychain;
  std::filesystem::path data = dir / ".local/share/Tarvik.Ambrova";
  std::filesystem::path entry = dir / ".config/autostart/ru.tarvik.ambrova.desktop";
};

TEST(UninstallCleanup, RemovesEverythingOfTheConnectorAndNothingElse) {
  Account account;
  write_file(account.data / "instance.lock", "");
  // Removing the data folder must delete this link itself. Following it would empty the home
  // folder, including keep.txt.
  std::filesystem::create_directory_symlink(account.dir.path(), account.data / "home-link");
  write_file(account.dir / "keep.txt", "kept");
  ASSERT_TRUE(app::uninstall_cleanup(account.keychain));
  EXPECT_FALSE(std::filesystem::exists(account.data));
  EXPECT_FALSE(std::filesystem::exists(account.entry));
  EXPECT_FALSE(account.has("ru.tarvik.ambrova", "jwt-session"));
  EXPECT_FALSE(account.has("ru.tarvik.ambrova", "sql-password"));
  EXPECT_TRUE(account.has("other.service", "jwt-session"));
  EXPECT_EQ(testing_support::read_file(account.dir / "keep.txt"), "kept");
  // Running it again finds everything gone and succeeds.
  EXPECT_TRUE(app::uninstall_cleanup(account.keychain));
  EXPECT_FALSE(std::filesystem::exists(account.data));
}

TEST(UninstallCleanup, StopsAtTheFirstFailure) {
  struct Row {
    std::string name;
    std::function<void(Account&)> arrange;
    std::string message;
    bool entry_left;
  };
  // The rows follow the order of the cleanup: lock file, autostart entry, keychain, and the data
  // folder last. Hence the entry survives the first two failures and is gone in the keychain ones.
  const std::vector<Row> rows{
      {"lock file cannot be opened",
       [](Account& a) { std::filesystem::create_directory(a.data / "instance.lock"); },
       "Не удалось проверить состояние программы", true},
      {"entry cannot be removed",
       [](Account& a) {
         // A non-empty directory in place of the file makes a plain remove fail.
         std::filesystem::remove(a.entry);
         std::filesystem::create_directories(a.entry / "x");
       },
       "Не удалось отключить автозапуск", true},
      {"keychain unreachable", [](Account& a) { a.keychain.unreachable = true; },
       "Диспетчер учётных данных недоступен", false},
      {"keychain refuses", [](Account& a) { a.keychain.fail_removes = true; },
       "Не удалось удалить учётные данные приложения", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Account account;
    row.arrange(account);
    auto done = app::uninstall_cleanup(account.keychain);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, row.message);
    // Kept in all rows, since the data folder goes only after the other steps succeed.
    EXPECT_TRUE(std::filesystem::exists(account.data / "settings.json"));
    EXPECT_EQ(std::filesystem::exists(account.entry), row.entry_left);
    // Switched off so that the lookup below sees what is stored and not the simulated failure.
    account.keychain.unreachable = false;
    account.keychain.fail_removes = false;
    EXPECT_TRUE(account.has("ru.tarvik.ambrova", "sql-password"));
  }
}

}  // namespace
