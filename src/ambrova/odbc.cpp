// ODBC handle owners.

#include "ambrova/odbc.hpp"

#include "ambrova/relay.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace ambrova {

// Manages the life of ODBC handles and reads the diagnostic records that calls leave on them. A
// connection is built parent first, environment then connection handle, and torn down in the
// opposite order. Moving a handle leaves the source null, so each handle is freed once; the
// self-check keeps a self-move from freeing the handle it should keep.
OdbcHandle& OdbcHandle::operator=(OdbcHandle&& other) noexcept {
  if (this != &other) {
    reset();
    type_ = other.type_;
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

void OdbcHandle::reset() {
  if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
  handle_ = SQL_NULL_HANDLE;
}

OdbcHandle OdbcHandle::allocate(SQLSMALLINT type, SQLHANDLE parent) {
  SQLHANDLE handle = SQL_NULL_HANDLE;
  if (!succeeded(SQLAllocHandle(type, parent, &handle))) return {};
  return OdbcHandle(type, handle);
}

SQLULEN driver_seconds(std::chrono::milliseconds limit) {
  // Rounds up, so 1,500 ms gives 2; zero or a negative remainder gives 1, because ODBC takes a
  // time-out of 0 as no limit.
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
  return static_cast<SQLULEN>(std::max<std::int64_t>(1, seconds));
}

std::string sql_state(const OdbcHandle& handle) {
  std::array<SQLCHAR, 6> state{};
  SQLINTEGER native = 0;
  std::array<SQLCHAR, 512> text{};
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLGetDiagRec(handle.type(), handle.get(), 1, state.data(), &native,
                                     text.data(), static_cast<SQLSMALLINT>(text.size()), &length);
  if (!succeeded(rc)) return {};
  return std::string(reinterpret_cast<const char*>(state.data()), 5);
}

bool succeeded_without_error(SQLRETURN rc, SQLHSTMT statement) {
  if (rc == SQL_SUCCESS) return true;
  if (rc != SQL_SUCCESS_WITH_INFO) return false;
  // Records count from 1 until SQL_NO_DATA: states 01000 then 42000 return false at the second
  // record.
  for (SQLSMALLINT record = 1;; ++record) {
    std::array<SQLCHAR, 6> state{};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    const SQLRETURN diag = SQLGetDiagRec(SQL_HANDLE_STMT, statement, record, state.data(), &native,
                                         nullptr, 0, &length);
    if (diag == SQL_NO_DATA) return true;
    if (!succeeded(diag)) return false;
    if (state[0] != '0' || state[1] != '1') return false;
  }
}

Connection::~Connection() {
  // The disconnect comes first, while the relay still carries it; ODBC refuses to free a connected
  // handle, or an environment that still has one.
  if (connected) SQLDisconnect(dbc.get());
  dbc.reset();
  env.reset();
  relay.reset();
}

std::shared_ptr<Connection> Connection::make() {
  auto connection = std::make_shared<Connection>();
  connection->env = OdbcHandle::allocate(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  if (!connection->env) return nullptr;
  // The version must be set before a connection handle can be allocated under the environment.
  const SQLRETURN version = SQLSetEnvAttr(connection->env.get(), SQL_ATTR_ODBC_VERSION,
                                          reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (!succeeded(version)) return nullptr;
  connection->dbc = OdbcHandle::allocate(SQL_HANDLE_DBC, connection->env.get());
  if (!connection->dbc) return nullptr;
  return connection;
}

}  // namespace ambrova
