#pragma once
// What the worker tests share: the fake service with a saved session in an
// in-memory keychain, a data folder, settings of a complete connection, and
// the window's end of the event queue with the time of every repaint.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "messages/events.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/tarvik_service.hpp"
#include "support/settings_builder.hpp"
#include "support/test_support.hpp"
#include "worker/worker.hpp"

namespace worker_tests {

using common::json::Value;
using fakes::ScriptedAnswer;

inline constexpr std::int64_t unix_now = 1'700'000'000;

// The `event` of each line of cabinet `number`'s journal in the data folder
// `data`, in order; none while there is no journal.
inline std::vector<std::string> journal_events(const std::filesystem::path& data,
                                               std::uint64_t number) {
  const auto path = data / "diagnostics" / std::to_string(number) / "exchange-0.log";
  std::vector<std::string> out;
  if (!std::filesystem::exists(path)) return out;
  std::istringstream lines(testing_support::read_file(path));
  for (std::string line; std::getline(lines, line);) {
    out.push_back(Value::parse(line).at("event").get<std::string>());
  }
  return out;
}

// Times of the repaint requests, one per event sent.
class Repaints {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    times_.push_back(std::chrono::steady_clock::now());
  }
  std::vector<std::chrono::steady_clock::time_point> times() const {
    std::lock_guard lock(mutex_);
    return times_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

inline config::Settings connected_settings() {
  return testing_support::SettingsBuilder()
      .sql("db.local", "reader", "ambrova")
      .shop("AW-test", 1)
      .cabinet(42)
      .destination();
}

class WorkerFixture : public ::testing::Test {
 protected:
  WorkerFixture() { put_session(); }

  void put_session() {
    store.put(config::secret_service, auth::session_account,
              Value{{"access", "access-1"}, {"refresh", "refresh-1"},
                    {"access_until", unix_now + 3600}, {"refresh_until", unix_now + 86400}}
                  .dump());
  }

  worker::Services services(worker::Timing timing = {}) {
    return worker::Services{
        auth::SessionServices{fake.client(), store, dir.path(), [] { return unix_now; }},
        sql_helpers, timing, {}};
  }

  // The cabinet that the fake's session stands for.
  auth::Cabinet cabinet(std::uint64_t number = 42) {
    return auth::Cabinet(common::Secret::from("access-1"), auth::service_origin() + "/sb07/",
                         fake.client(), number);
  }

  std::vector<desktop::UiEvent> events() { return channel.receiver.take_all(); }

  // The `event` of each journal line of the cabinet, in order.
  std::vector<std::string> journal(std::uint64_t number = 42) const {
    return journal_events(dir.path(), number);
  }

  ambrova::HelperThreads sql_helpers;
  fakes::TarvikService fake;
  fakes::MemorySecretStore store;
  testing_support::TempDir dir;
  Repaints repaints;
  desktop::UiChannel channel = desktop::ui_channel([this] { repaints.add(); });
};

template <class T>
std::vector<const T*> all_of(const std::vector<desktop::UiEvent>& events) {
  std::vector<const T*> out;
  for (const auto& e : events) {
    if (const auto* t = std::get_if<T>(&e)) out.push_back(t);
  }
  return out;
}

// The event kinds by index in the variant, for order checks.
inline std::vector<std::size_t> kinds(const std::vector<desktop::UiEvent>& events) {
  std::vector<std::size_t> out;
  for (const auto& e : events) out.push_back(e.index());
  return out;
}

template <class T, class... Ts>
constexpr std::size_t index_in(std::variant<Ts...>*) {
  constexpr bool same[] = {std::is_same_v<T, Ts>...};
  for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
    if (same[i]) return i;
  }
  return sizeof...(Ts);
}

template <class T>
constexpr std::size_t kind = index_in<T>(static_cast<desktop::UiEvent*>(nullptr));

}  // namespace worker_tests
