// The stock stage as a process killed after the service accepted a chunk and
// before the state was saved: the next run sends the same quantities again
// and the service ends with the right stock.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <csignal>
#include <mutex>

#include "exchange/exchange.hpp"
#include "fakes/stock_store.hpp"
#include "fakes/stock_tables.hpp"
#include "support/exchange_fixture.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace {

using common::json::Value;
using testing_support::read_file;
using testing_support::write_file;

constexpr const char* program = TARVIK_TEST_BINARY_DIR "/exchange_once";
constexpr std::int32_t goods = 250;

std::uint64_t sku_of(std::int32_t good) { return 7'000 + static_cast<std::uint64_t>(good); }
std::int32_t quantity_of(std::int32_t good) { return (good * 7) % 31; }

std::string chunk_body(std::int32_t first, std::int32_t last) {
  std::string body = "[";
  for (std::int32_t good = first; good <= last; ++good) {
    if (body.size() > 1) body += ',';
    body += R"({"serviceWarehouseId":"9","skuId":)" + std::to_string(sku_of(good)) + R"(,"stock":)" +
            std::to_string(quantity_of(good)) + R"(,"updateInService":false,"withReservedStock":true})";
  }
  return body + "]";
}

std::map<std::uint64_t, std::int32_t> stock_of(std::int32_t first, std::int32_t last) {
  std::map<std::uint64_t, std::int32_t> stock;
  for (std::int32_t good = first; good <= last; ++good) stock[sku_of(good)] = quantity_of(good);
  return stock;
}

class StockKilled : public exchange_test::ExchangeTest {
 public:
  StockKilled() {
    // A killed client leaves the fake service writing into a closed connection.
    std::signal(SIGPIPE, SIG_IGN);
    settings_ = connection();
    settings_.export_sales = false;
    settings_.export_stock = true;
    settings_.mapping.clear();
    tables_.edit([this](auto& d) {
      d.objects[7] = {"1", false};
      for (std::int32_t good = 1; good <= goods; ++good) {
        settings_.mapping[good] = {3'000 + static_cast<std::uint64_t>(good), sku_of(good), {}};
        d.store.push_back({7, good, static_cast<double>(quantity_of(good))});
      }
    });
    EXPECT_TRUE(config::save_json(config::settings_path(data_dir()), settings_));
    service_.ca().write_cert(dir_ / "service-ca.pem");
    stock_.on_accepted([this](std::size_t index, const fakes::LoggedRequest&) { kill_if_armed(index); });
  }

  struct Outcome {
    bool killed = false;
    std::string output;
  };

  // Runs the program once; with `kill_at` it is killed (SIGKILL) when the fake
  // has stored the stock request of that index and before its answer is sent.
  Outcome run_program(std::optional<std::size_t> kill_at) {
    const Value job = {{"port", service_.port()},
                       {"ca_file", (dir_ / "service-ca.pem").string()},
                       {"root", service_.account.host_name + "/"},
                       {"cabinet", service_.account.client_id},
                       {"access_token", service_.account.access_token},
                       {"sql_password", "secret"},
                       {"limit_ms", 120'000},
                       {"client_config", (dir_ / "program-client").string()}};
    write_file(dir_ / "run.json", job.dump());
    const std::string out = (dir_ / "out.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string data = data_dir().string();
    const std::string run_file = (dir_ / "run.json").string();
    std::vector<char*> argv = {const_cast<char*>(program), const_cast<char*>(data.c_str()),
                               const_cast<char*>(run_file.c_str()), nullptr};
    pid_t pid = 0;
    {
      std::lock_guard lock(mutex_);
      reaped_ = false;
      killed_ = false;
      kill_at_ = kill_at;
      const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      EXPECT_EQ(spawned, 0);
      if (spawned != 0) return {};
      pid_ = pid;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome outcome;
    {
      std::lock_guard lock(mutex_);
      reaped_ = true;
      kill_at_.reset();
      outcome.killed = killed_;
    }
    reaped_changed_.notify_all();
    outcome.output = read_file(out);
    if (!outcome.output.empty() && outcome.output.back() == '\n') outcome.output.pop_back();
    EXPECT_EQ(WIFSIGNALED(status), outcome.killed) << outcome.output;
    return outcome;
  }

  std::map<std::uint64_t, std::int32_t> delivered() const {
    auto loaded = exchange::load_state(data_dir(), settings_);
    EXPECT_TRUE(loaded) << loaded.error().message;
    return loaded ? loaded->state.delivered_stock : std::map<std::uint64_t, std::int32_t>{};
  }

  fakes::StockStore stock_{service_};
  fakes::StockTables tables_{*server_};
  config::Settings settings_;

 private:
  // On the fake's thread: kills the program and holds the answer back until
  // the program is gone, so it can never receive it.
  void kill_if_armed(std::size_t index) {
    std::unique_lock lock(mutex_);
    if (kill_at_ != index) return;
    kill_at_.reset();
    killed_ = true;
    ::kill(pid_, SIGKILL);
    reaped_changed_.wait_for(lock, std::chrono::seconds(60), [this] { return reaped_; });
  }

  std::mutex mutex_;
  std::condition_variable reaped_changed_;
  pid_t pid_ = 0;
  std::optional<std::size_t> kill_at_;
  bool killed_ = false;
  bool reaped_ = false;
};

TEST_F(StockKilled, AcceptedButUnsavedChunksAreSentAgain) {
  const std::string first = chunk_body(1, 100);
  const std::string second = chunk_body(101, 200);
  const std::string third = chunk_body(201, 250);

  // Killed on the first chunk: nothing was saved.
  ASSERT_TRUE(run_program(0).killed);
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(stock_.stock("9"), stock_of(1, 100));

  // Killed on the second chunk: the first one stays saved.
  ASSERT_TRUE(run_program(2).killed);
  EXPECT_EQ(delivered(), stock_of(1, 100));

  const auto finished = run_program(std::nullopt);
  ASSERT_FALSE(finished.killed);
  EXPECT_EQ(finished.output, "ok 0 0");
  EXPECT_EQ(stock_.bodies(), (std::vector<std::string>{first, first, second, second, third}));
  EXPECT_EQ(delivered(), stock_of(1, goods));
  EXPECT_EQ(stock_.stock("9"), stock_of(1, goods));
  EXPECT_EQ(testing_support::count_temp_files(data_dir()), 0);

  EXPECT_EQ(run_program(std::nullopt).output, "ok 0 0");
  EXPECT_EQ(stock_.bodies().size(), 5u);
}

}  // namespace
