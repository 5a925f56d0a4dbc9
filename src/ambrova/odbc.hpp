#pragma once
// Owners of ODBC handles and the shared state of one connection. Internal to
// the ambrova module.

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace ambrova {

class Relay;

// One ODBC handle, freed when dropped.
class OdbcHandle {
 public:
  OdbcHandle() = default;
  OdbcHandle(SQLSMALLINT type, SQLHANDLE handle) : type_(type), handle_(handle) {}
  OdbcHandle(OdbcHandle&& other) noexcept
      : type_(other.type_), handle_(std::exchange(other.handle_, nullptr)) {}
  OdbcHandle& operator=(OdbcHandle&& other) noexcept;
  OdbcHandle(const OdbcHandle&) = delete;
  OdbcHandle& operator=(const OdbcHandle&) = delete;
  ~OdbcHandle() { reset(); }

  [[nodiscard]] SQLHANDLE get() const { return handle_; }
  [[nodiscard]] SQLSMALLINT type() const { return type_; }
  [[nodiscard]] explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }
  void reset();

  // A new handle of `type` under `parent` (SQL_NULL_HANDLE for an environment).
  static OdbcHandle allocate(SQLSMALLINT type, SQLHANDLE parent);

 private:
  SQLSMALLINT type_ = SQL_HANDLE_ENV;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

inline bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Whether a call on a statement succeeded without an error. A success with
// information counts only when every record it left is a warning (SQLSTATE
// class "01"): the driver hands out the rows of a block that it read before
// a server error, with that error as information of the same call.
bool succeeded_without_error(SQLRETURN rc, SQLHSTMT statement);

// Whole seconds, at least one, for the driver's own time-outs. They are a
// backstop that ends a call given up on; the limit itself is kept by the
// caller's wait.
SQLULEN driver_seconds(std::chrono::milliseconds limit);

// The first diagnostic record's SQLSTATE of a handle, empty when none.
std::string sql_state(const OdbcHandle& handle);

// An environment for ODBC 3 and one connection handle under it. The
// connection is closed before the handles are freed. Shared between the
// client and a call that may still run after its caller gave up on it.
struct Connection {
  // The encrypted leg to the server; it ends after the driver disconnected.
  std::unique_ptr<Relay> relay;
  OdbcHandle env;
  OdbcHandle dbc;
  bool connected = false;
  // Set when a call was abandoned at its time limit; the connection is then
  // in an unknown state and takes no further statement.
  std::atomic<bool> broken = false;

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Environment and connection handles, or nothing when ODBC refuses them.
  static std::shared_ptr<Connection> make();
};

}  // namespace ambrova
