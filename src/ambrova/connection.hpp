#pragma once
// The pieces of a connect that tests look at. Internal to the ambrova module.

#include <string_view>

#include "common/secret.hpp"
#include "config/config.hpp"

namespace ambrova {

inline constexpr std::string_view driver_path = "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so";

// A value of an ODBC connection string, in braces. The driver takes a braced
// value as it stands up to the first "}" followed by ";", without undoubling
// "}}", so a value holding "};" cannot be given and clears `fits`.
void append_braced(common::Secret& out, std::string_view value, bool& fits);

// "UID={user};PWD={password};" built in a Secret, the user copied as is.
common::Secret sql_credentials(std::string_view user, const common::Secret& password);

// The whole connection string: the driver by its path, the configuration
// section, the credentials, the application name, the read-only intent, UTF-8
// as client character set and, when `sql_db` is not blank, the database.
common::Secret connection_string(std::string_view section, const config::Settings& settings,
                                 const common::Secret& password);

}  // namespace ambrova
