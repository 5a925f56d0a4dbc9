// One complete exchange: checks, one SQL connection, then the stages in
// their fixed order, each failure kept and joined at the end.

#include "ambrova/sales.hpp"
#include "exchange/exchange.hpp"

namespace exchange {

namespace {

// Stands between messages when several stages failed: errors "A" and "B" become "A · B".
constexpr std::string_view stage_separator = " · ";

// Returns the unexpected wrapper rather than a finished Result, so Stages::run and run_with_limit
// can both return it directly.
std::unexpected<common::Error> limit_passed() {
  return common::fail("Цикл обмена превысил лимит времени");
}

// Needs only the cabinet and the settings, so run() calls it before the service, the keychain or
// the database is touched. The first failing check decides the message.
common::Status check_settings(const auth::Cabinet& cabinet, const config::Settings& settings) {
  if (auto valid = settings.validate_connection(); !valid) return valid;
  if (settings.mapping.empty()) return common::fail("Свяжите товары Ambrova и Tarvik на вкладке «Товары»");
  if (auto links = settings.validate_links(); !links) return links;
  // Settings made for one cabinet must not be used while another account is signed in, or its
  // orders would go to the wrong place.
  if (cabinet.number() != settings.cabinet_id) {
    return common::fail("Текущий аккаунт Tarvik не совпадает с кабинетом подключения");
  }
  return {};
}

// Opens the connection and checks the accounting object; the password lives
// only inside this call.
common::Result<ambrova::SqlClient> open_database(const config::Settings& settings,
                                                 platform::SecretStore& keychain,
                                                 ambrova::HelperThreads& sql_helpers,
                                                 const common::Deadline& deadline) {
  auto password = config::Settings::stored_password(keychain);
  if (!password) return std::unexpected(password.error());
  auto sql = ambrova::connect(settings, *password, sql_helpers, deadline);
  // Cleared before the result of the connection is looked at, so the failing path drops the
  // password as well as the succeeding one.
  password->clear();
  if (!sql) return std::unexpected(sql.error());
  auto exists = ambrova::object_exists(*sql, settings.source_object, deadline);
  // Two different outcomes end here: a query that failed keeps its own error, while a query that
  // answered "no" gets the message below.
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return common::fail("Объект Ambrova отсутствует или выключен");
  return std::move(*sql);
}

// Runs the stages over one connection and one loaded state. It holds references only, so
// everything passed to the constructor must outlive it; run() below uses it as a temporary within
// a single statement. A failed stage adds its message to errors_ instead of ending the run, and
// later stages look at errors_ and summary_ to decide whether they may start.
class Stages {
 public:
  Stages(const auth::Cabinet& cabinet, ambrova::SqlClient& sql, const config::Settings& settings,
         const std::filesystem::path& data_dir, LoadedState& state, ObjectEntry& entry,
         const common::Deadline& deadline)
      : cabinet_(cabinet), sql_(sql), settings_(settings), data_dir_(data_dir), state_(state),
        entry_(entry), deadline_(deadline) {}

  common::Result<Summary> run() {
    // Sales go first because the stock stage depends on their outcome: it needs errors_ empty and
    // no sales carried over.
    if (settings_.export_sales) sales();
    // An expired deadline replaces the messages kept so far with the one about the limit, and no
    // further stage starts.
    if (deadline_.expired()) return limit_passed();
    if (settings_.import_marketplace) {
      keep(reserves(cabinet_, sql_, settings_, data_dir_, summary_, deadline_));
      // While marketplace import is on, stock is never uploaded, even when its export is enabled;
      // the summary only carries the reason.
      if (settings_.export_stock) {
        summary_.paused = "Выгрузка остатков приостановлена в режиме проверки импортируемых резервов";
      }
    } else if (settings_.export_stock && errors_.empty() && !summary_.carried_over) {
      // Stock goes out only when no sale failed and none may be waiting. If the sales stage used
      // up all its batches, carried_over is set and the upload is left to a later run.
      keep(upload_stock(cabinet_, sql_, settings_, state_, summary_, deadline_));
    }
    if (deadline_.expired()) return limit_passed();
    // One failed stage turns the whole result into an error, and the counts in summary_ are not
    // returned. What the stages have already saved to the state file stays there.
    if (!errors_.empty()) return common::fail(joined());
    return summary_;
  }

 private:
  void sales() {
    auto sold = transfer_sales(cabinet_, sql_, settings_, state_, entry_, summary_, deadline_);
    if (!sold) {
      keep(sold);
      return;
    }
    // With sales possibly still waiting, the check is not complete, so its time is not moved
    // forward.
    if (summary_.carried_over) return;
    state_.state.history.last_sales_check =
        std::chrono::time_point_cast<common::SystemTime::duration>(std::chrono::system_clock::now());
    // A failed save counts as a stage error, which also holds back the stock upload in this run.
    keep(save_state(state_));
  }

  void keep(const common::Status& status) {
    if (!status) errors_.push_back(status.error().message);
  }

  [[nodiscard]] std::string joined() const {
    std::string text;
    for (const auto& error : errors_) {
      if (!text.empty()) text += stage_separator;
      text += error;
    }
    return text;
  }

  const auth::Cabinet& cabinet_;
  ambrova::SqlClient& sql_;
  const config::Settings& settings_;
  const std::filesystem::path& data_dir_;
  LoadedState& state_;
  ObjectEntry& entry_;
  const common::Deadline& deadline_;
  Summary summary_;
  std::vector<std::string> errors_;
};

}  // namespace

// The steps go from local checks to the service, then to the database, and only then to the state.
// An early failure therefore returns before the cached state is taken, and nothing has been
// exported yet.
common::Result<Summary> run(const auth::Cabinet& cabinet, const config::Settings& settings,
                            const std::filesystem::path& data_dir,
                            platform::SecretStore& keychain, ambrova::HelperThreads& sql_helpers,
                            StateCache& states,
                            const common::Deadline& deadline) {
  if (auto checked = check_settings(cabinet, settings); !checked) return std::unexpected(checked.error());
  auto found = destinations(cabinet, deadline);
  if (!found) return std::unexpected(found.error());
  if (auto offered = check_destinations(*found, settings); !offered) return std::unexpected(offered.error());
  auto sql = open_database(settings, keychain, sql_helpers, deadline);
  if (!sql) return std::unexpected(sql.error());
  // Taking the state leaves the cache without a valid copy. Each error return from here on skips
  // give_back, so the next run reads the file again instead of a half-changed state.
  auto state = states.take(data_dir, settings);
  if (!state) return std::unexpected(state.error());
  auto entry = ObjectEntry::open(data_dir, settings, *state);
  if (!entry) return std::unexpected(entry.error());
  auto summary = Stages(cabinet, *sql, settings, data_dir, *state, *entry, deadline).run();
  // A run that succeeded left nothing unsaved in its state; one that saved
  // nothing gives it back to be used again without a read.
  if (summary) states.give_back(std::move(*state));
  return summary;
}

common::Result<Summary> run(const auth::Cabinet& cabinet, const config::Settings& settings,
                            const std::filesystem::path& data_dir,
                            platform::SecretStore& keychain, ambrova::HelperThreads& sql_helpers,
                            const common::Deadline& deadline) {
  // A cache that lives for this call only, so the state is read from its file each time.
  StateCache states;
  return run(cabinet, settings, data_dir, keychain, sql_helpers, states, deadline);
}

common::Result<Summary> run_with_limit(const auth::Cabinet& cabinet,
                                       const config::Settings& settings,
                                       const std::filesystem::path& data_dir,
                                       platform::SecretStore& keychain,
                                       ambrova::HelperThreads& sql_helpers, StateCache& states,
                                       std::stop_token stop, std::chrono::milliseconds limit) {
  // The limit and the stop token travel in one deadline that is handed down to each stage, and the
  // same object is asked afterwards whether the limit was the reason for a failure.
  const auto deadline = common::Deadline::after(limit, std::move(stop));
  auto result = run(cabinet, settings, data_dir, keychain, sql_helpers, states, deadline);
  // A step cut short by the limit fails with its own words; the limit is the reason.
  if (!result && deadline.expired()) return limit_passed();
  return result;
}

common::Result<Summary> run_with_limit(const auth::Cabinet& cabinet,
                                       const config::Settings& settings,
                                       const std::filesystem::path& data_dir,
                                       platform::SecretStore& keychain,
                                       ambrova::HelperThreads& sql_helpers, std::stop_token stop,
                                       std::chrono::milliseconds limit) {
  StateCache states;
  return run_with_limit(cabinet, settings, data_dir, keychain, sql_helpers, states, std::move(stop),
                        limit);
}

}  // namespace exchange
