#pragma once
// Read access to the Ambrova database on Microsoft SQL Server: one TLS
// connection per step, fixed statements with positional parameters, column
// readers by name and the paged goods catalog.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "config/config.hpp"
#include "platform/files.hpp"
#include "platform/secret_store.hpp"
#include "common/deadline.hpp"

namespace ambrova {

// The limit of the whole connect and of each statement.
inline constexpr std::chrono::milliseconds sql_time_limit{35'000};

// The time limits of a client: the whole connect, and each of its statements.
struct SqlLimits {
  std::chrono::milliseconds connect = sql_time_limit;
  std::chrono::milliseconds statement = sql_time_limit;
};
// Points the SQL Server client at a configuration file of its own in
// `folder`, created with mode 0700, so that no configuration of the user's or
// the system's changes what a connection trusts. Sets FREETDSCONF and removes
// the variables that would steer the drivers past it or have them log
// statements or TLS secrets (TDSHOST, TDSPORT, TDSVER, TDSDUMP,
// TDSDUMPCONFIG, FREETDS, SSLKEYLOGFILE): call it once at start-up, before
// any thread exists and before the HTTP client starts. Connects fail until it ran.
common::Status use_private_client_config(const std::filesystem::path& folder);

// The private configuration folder of a running program, removed when dropped.
// It holds the folder's flock (`lock`, a descriptor of the folder) while it
// lives, which tells it from the folder of a run that was killed.
class PrivateClientConfig {
 public:
  PrivateClientConfig(std::filesystem::path folder, platform::UniqueFd lock)
      : folder_(std::move(folder)), lock_(std::move(lock)) {}
  PrivateClientConfig(PrivateClientConfig&& other) noexcept
      : folder_(std::exchange(other.folder_, {})), lock_(std::move(other.lock_)) {}
  PrivateClientConfig& operator=(PrivateClientConfig&&) = delete;
  PrivateClientConfig(const PrivateClientConfig&) = delete;
  PrivateClientConfig& operator=(const PrivateClientConfig&) = delete;
  ~PrivateClientConfig();

  [[nodiscard]] const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  platform::UniqueFd lock_;
};

// use_private_client_config in a new folder "/tmp/tarvik-sql-" and six random
// characters: short whatever the home folder, so the client's lines (at most
// 255 bytes) always fit. Same rules: once, at start-up, before any thread.
common::Result<PrivateClientConfig> use_private_client_config();
// Deletes the folders "/tmp/tarvik-sql-" and six characters that runs of
// this user left when they were killed: only real folders (never through a
// symbolic link) owned by this user whose flock nobody holds, so the folder
// of a running program, of this user's or another's, stays. Best effort.
void remove_stale_client_configs();

struct Connection;

// The helper threads of the SQL client. The driver blocks inside its calls,
// so the client runs each connect, statement and cancel on a helper thread of
// its own and the caller waits only until its deadline; a call given up on
// runs to its end on its thread. A helper whose call returned waits a while
// for the next call (a few at most), so a cycle's calls do not each start a
// thread. The owner keeps every such thread: those that ended are joined
// whenever a call starts, and at exit `finish` ends the waiting ones and
// waits a bounded time for the rest. Owned by the runtime, for the whole
// process.
class HelperThreads {
 public:
  // How long the exit waits for helpers still inside the driver.
  static constexpr std::chrono::milliseconds exit_wait{1'000};

  HelperThreads();
  HelperThreads(const HelperThreads&) = delete;
  HelperThreads& operator=(const HelperThreads&) = delete;
  // `finish` with `exit_wait`.
  ~HelperThreads();

  // Joins the helpers that ended, then runs `work` on one that waits for work
  // or on a new one; false when no thread could be made (the work then never
  // runs).
  bool start(std::function<void()> work);
  // Waits until every kept helper has ended or `until` passes and joins those
  // that ended; the others are let go (each owns what it touches) and are no
  // longer kept. Returns how many were let go.
  std::size_t finish(std::chrono::steady_clock::time_point until);
  // Helpers started and not yet joined, the waiting ones included.
  [[nodiscard]] std::size_t kept() const;

 private:
  struct Shared;
  struct Slot;
  struct Helper;
  void join_ended();
  static void serve(Shared& shared, Slot& slot);

  std::shared_ptr<Shared> shared_;
  std::list<Helper> helpers_;
};

// One open, encrypted SQL Server connection with the login completed. Owned
// by the step that opened it; dropping it closes the connection. After a
// statement failed by its time limit the connection is broken and refuses
// every further statement.
class SqlClient {
 public:
  SqlClient(std::shared_ptr<Connection> connection, HelperThreads& helpers,
            std::chrono::milliseconds limit);
  SqlClient(SqlClient&&) noexcept;
  SqlClient& operator=(SqlClient&&) noexcept;
  SqlClient(const SqlClient&) = delete;
  SqlClient& operator=(const SqlClient&) = delete;
  ~SqlClient();

  [[nodiscard]] bool broken() const;
  [[nodiscard]] std::chrono::milliseconds statement_limit() const { return limit_; }
  [[nodiscard]] const std::shared_ptr<Connection>& connection() const { return connection_; }
  [[nodiscard]] HelperThreads& helpers() const { return *helpers_; }

 private:
  std::shared_ptr<Connection> connection_;
  HelperThreads* helpers_;
  std::chrono::milliseconds limit_;
};

// Opens a connection with the settings' host, port, database (only when not
// blank), user and the password, within the smaller of the connect limit and
// what is left of `deadline`. The statement limit bounds each statement of
// the client; the client's calls run on `helpers`, which must outlive it.
// Every failure: "Не удалось подключиться к Microsoft SQL Server. Проверьте
// адрес, пароль и сертификат TLS".
common::Result<SqlClient> connect(const config::Settings& settings, const common::Secret& password,
                                  HelperThreads& helpers, const common::Deadline& deadline,
                                  SqlLimits limits = {});

// ---- Statements and rows ---------------------------------------------------

// A statement parameter: Unicode text (UTF-8 here) or a 32-bit integer.
using SqlParam = std::variant<std::string, std::int32_t>;

// The server types the connector reads; anything else is Other.
enum class SqlType {
  Int, BigInt, Float, Real, Decimal, Money, Bit,
  NVarChar, VarChar, NChar, Char,
  DateTime, DateTime2, Date,
  Other,
};

// A date and time without time zone, as the server stores it.
struct SqlDateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int32_t nanos = 0;

  bool operator==(const SqlDateTime&) const = default;
};

struct SqlNull {
  bool operator==(const SqlNull&) const = default;
};
// A value of a column type the connector does not read.
struct SqlUnread {
  bool operator==(const SqlUnread&) const = default;
};

// int -> int32; bigint -> int64; float, real, decimal, money -> double;
// bit -> bool; the text types -> UTF-8; datetime, datetime2, date -> SqlDateTime.
using SqlValue = std::variant<SqlNull, std::int32_t, std::int64_t, double, bool, std::string,
                              SqlDateTime, SqlUnread>;

struct SqlColumn {
  std::string name;
  SqlType type = SqlType::Other;
};

using SqlColumns = std::shared_ptr<const std::vector<SqlColumn>>;

class SqlRows;

// One row of a first result set; columns are found by their exact name. A
// row of a result set (`SqlRows`) points into it and must not outlive it; a
// row made from its own values holds them.
class SqlRow {
 public:
  SqlRow(SqlColumns columns, std::vector<SqlValue> values);

  // The first column of that name, or nothing.
  [[nodiscard]] const SqlValue* find(std::string_view name) const;
  [[nodiscard]] const SqlColumn* column(std::string_view name) const;
  [[nodiscard]] const std::vector<SqlColumn>& columns() const { return **columns_; }
  // The columns as shared by every row of the same result set.
  [[nodiscard]] const SqlColumns& column_set() const { return *columns_; }
  [[nodiscard]] std::span<const SqlValue> values() const { return values_; }

 private:
  friend class SqlRows;
  struct Own;
  SqlRow(const SqlColumns* columns, std::span<const SqlValue> values)
      : columns_(columns), values_(values) {}

  const SqlColumns* columns_;
  std::span<const SqlValue> values_;
  // Only for a row made from its own values.
  std::shared_ptr<const Own> own_;
};

// The rows of a first result set: their values in one table, row after row,
// every row as wide as the columns. Rows are read by position or in order.
class SqlRows {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = SqlRow;

    Iterator() = default;
    Iterator(const SqlRows* rows, std::size_t at) : rows_(rows), at_(at) {}
    SqlRow operator*() const { return (*rows_)[at_]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    const SqlRows* rows_ = nullptr;
    std::size_t at_ = 0;
  };

  SqlRows() = default;
  // `values` holds `rows` times the columns' count, row after row.
  SqlRows(SqlColumns columns, std::vector<SqlValue> values, std::size_t rows)
      : columns_(std::move(columns)), values_(std::move(values)), rows_(rows) {}

  [[nodiscard]] std::size_t size() const { return rows_; }
  [[nodiscard]] bool empty() const { return rows_ == 0; }
  [[nodiscard]] SqlRow operator[](std::size_t row) const {
    const std::size_t width = columns_->size();
    return SqlRow(&columns_, std::span<const SqlValue>(values_).subspan(row * width, width));
  }
  [[nodiscard]] SqlRow front() const { return (*this)[0]; }
  [[nodiscard]] Iterator begin() const { return Iterator(this, 0); }
  [[nodiscard]] Iterator end() const { return Iterator(this, rows_); }

 private:
  SqlColumns columns_;
  std::vector<SqlValue> values_;
  std::size_t rows_ = 0;
};

// A column read by its exact name from the rows of one result set: the name
// is looked up once for the columns those rows share, and each row is then
// read at that position. Finds what SqlRow::find and SqlRow::column find.
class SqlField {
 public:
  explicit SqlField(std::string_view name) : name_(name) {}

  [[nodiscard]] std::string_view name() const { return name_; }
  [[nodiscard]] const SqlValue* find(const SqlRow& row) const;
  [[nodiscard]] const SqlColumn* column(const SqlRow& row) const;

 private:
  void locate(const SqlRow& row) const;

  std::string_view name_;
  // The columns last looked in (held, so that they cannot be replaced by
  // others at the same address) and the name's position there.
  mutable std::shared_ptr<const std::vector<SqlColumn>> columns_;
  mutable std::size_t index_ = 0;
};

// Sends one fixed statement with parameters "@P1", "@P2", ... through
// sp_executesql and returns the rows of its first result set; the rest of the
// answer is read and dropped. Bounded by the client's statement limit and
// `deadline`. Failures: "SQL Server не ответил вовремя" at the limit and on
// every later statement of the client, which is then broken; otherwise
// "Запрос чтения Ambrova не выполнен. Проверьте схему базы и права SELECT".
common::Result<SqlRows> run_query(SqlClient& client, std::string_view statement,
                                 const std::vector<SqlParam>& params,
                                 const common::Deadline& deadline);

// ---- Readers -----------------------------------------------------------------

// "Поле {} в базе Ambrova не заполнено или несовместимо" for the column: the
// failure of every required reader.
std::unexpected<common::Error> required_failed(std::string_view column);

// The text as stored, or "Поле {} в базе Ambrova не заполнено или несовместимо".
common::Result<std::string_view> required_text(const SqlRow& row, const SqlField& column);
common::Result<std::string_view> required_text(const SqlRow& row, std::string_view column);
// An int column's value, or the same message.
common::Result<std::int32_t> required_i32(const SqlRow& row, const SqlField& column);
common::Result<std::int32_t> required_i32(const SqlRow& row, std::string_view column);
// The text trimmed of white space, empty for NULL, or "Поле {} в базе Ambrova несовместимо".
common::Result<std::string> optional_text(const SqlRow& row, const SqlField& column);
common::Result<std::string> optional_text(const SqlRow& row, std::string_view column);

struct ObjectEntry {
  std::string label;  // the trimmed name, or "№" and the ID when the name is blank
  std::int32_t id = 0;

  bool operator==(const ObjectEntry&) const = default;
};
common::Result<ObjectEntry> object_entry(const SqlRow& row);
common::Result<std::string> database_name(const SqlRow& row);
// "BarCode1", "BarCode2", "BarCode3" read as optional texts, empty ones kept.
struct BarcodeFields {
  SqlField first{"BarCode1"};
  SqlField second{"BarCode2"};
  SqlField third{"BarCode3"};
};
common::Result<std::vector<std::string>> barcodes(const SqlRow& row, const BarcodeFields& fields);
common::Result<std::vector<std::string>> barcodes(const SqlRow& row);
// Keeps the non-empty texts in place, in their order.
void drop_empty(std::vector<std::string>& texts);

// "<m>", "<i>{id}</i>" for each ID in the order given, "</m>".
std::string mapping_xml(const std::vector<std::int32_t>& ids);
template <class Range>
std::string mapping_xml(const Range& ids) {
  return mapping_xml(std::vector<std::int32_t>(std::begin(ids), std::end(ids)));
}

// ---- Goods catalog -----------------------------------------------------------

struct Good {
  std::int32_t id = 0;
  std::string name;                   // trimmed, may be empty
  std::string code;                   // trimmed, may be empty
  std::vector<std::string> barcodes;  // 0 to 3 non-empty trimmed texts

  bool operator==(const Good&) const = default;
};

inline constexpr std::int32_t catalog_page_size = 2'000;
inline constexpr std::size_t catalog_limit = 100'000;

// Every active good in ascending ID order, on a connection of its own made
// with the settings and the SQL password of the keychain.
common::Result<std::vector<Good>> read_catalog(const config::Settings& settings,
                                               platform::SecretStore& store, HelperThreads& helpers,
                                               const common::Deadline& deadline);

}  // namespace ambrova
