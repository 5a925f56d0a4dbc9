#pragma once
// What the connection setup's database check reads from a fake SQL Server:
// the list of Ambrova databases (sys.databases), the three schema probes,
// the active accounting objects (dbo.Objects) and the rouble currency
// (dbo.Currencies). The statements are written here as the warehouse client
// must send them; any other text gets the server's "unknown statement" error.
//
//   fakes::serve_setup_tables(server, {{7, "Магазин"}}, 643);
//   server.on(fakes::database_list_statement(), fakes::database_list({"Ambrova"}));

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fakes/tds_server.hpp"

namespace fakes {

const std::string& database_list_statement();
// Goods, Operations and Store, in the order the check sends them.
const std::vector<std::string>& schema_probe_statements();
const std::string& active_objects_statement();
const std::string& rouble_statement();

struct SetupObject {
  std::int32_t id = 0;
  std::optional<std::string> name;  // NULL when empty
};

// A "name" column of one row per database.
TdsAnswer database_list(const std::vector<std::string>& names);
// "ID" and "Name" of each object, in the order given.
TdsAnswer active_objects(const std::vector<SetupObject>& objects);
// An "ID" column of `type` with one row per value.
TdsAnswer currency_ids(const std::vector<TdsValue>& ids, TdsType type = TdsType::Int);

// The probes answered with their columns and no row, the objects, and the
// rouble currency when one is given (no row otherwise).
void serve_setup_tables(FakeTdsServer& server, const std::vector<SetupObject>& objects,
                        std::optional<std::int32_t> rouble);

}  // namespace fakes
