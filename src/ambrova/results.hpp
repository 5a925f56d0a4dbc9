#pragma once
// Reading the first result set of an executed statement. Internal to the module.

#include <vector>

#include "ambrova/ambrova.hpp"
#include "ambrova/odbc.hpp"

namespace ambrova {

// The rows of the first result set, then every later result drained so the
// connection is idle again. Any driver or server error fails the whole read
// with the statement message.
common::Result<SqlRows> read_first_result(const OdbcHandle& statement);

// The connector's type of a server type name ("int", "nvarchar", ...).
SqlType type_of(std::string_view server_type_name);

}  // namespace ambrova
