#pragma once
// dbo.Goods as the catalog read pages it, served on a fake TDS server for the
// exact statement text the connector sends: each call answers the rows after
// the ID of @P1, at most @P2 of them, in ID order.
//
//   fakes::serve_catalog(server, {{std::int64_t{5}, std::string("Чай"), ...}});

#include <string>
#include <vector>

#include "fakes/tds_server.hpp"

namespace fakes {

struct CatalogRow {
  TdsValue id, name, code, bar1, bar2, bar3;
};

// The page statement, exactly as the connector must send it.
const std::string& catalog_page_statement();

// ID, Name, Code, BarCode1, BarCode2, BarCode3.
std::vector<TdsColumn> catalog_columns();

// Scripts the page statement on `server` over `rows` (ascending IDs). The rows
// are shared: the server copies its handler for every call.
void serve_catalog(FakeTdsServer& server, std::vector<CatalogRow> rows);

}  // namespace fakes
