/*
 * Keeps the SQL texts of the setup queries next to builders for their answers, and registers the
 * two together on a fake TDS server. `serve_setup_tables` covers the schema probes, the object
 * list and the rouble lookup. It leaves out the database list, so a test that needs that one
 * registers its statement and answer itself. The texts are function-local statics, so the returned
 * references stay valid between calls.
 */
#include "fakes/setup_tables.hpp"

#include "support/test_support.hpp"

namespace fakes {

const std::string& database_list_statement() {
  // OBJECT_ID with N'U' gives NULL unless that user table exists, so a database lacking any of the
  // four tables is left out. QUOTENAME lets names with spaces or dots work.
  static const std::string text = testing_support::indented_lines({
      {0, "SELECT TOP (101) name FROM sys.databases"},
      {13, "WHERE state = 0 AND database_id > 4 AND HAS_DBACCESS(name) = 1"},
      {15, "AND OBJECT_ID(QUOTENAME(name) + N'.dbo.Goods', N'U') IS NOT NULL"},
      {15, "AND OBJECT_ID(QUOTENAME(name) + N'.dbo.Objects', N'U') IS NOT NULL"},
      {15, "AND OBJECT_ID(QUOTENAME(name) + N'.dbo.Operations', N'U') IS NOT NULL"},
      {15, "AND OBJECT_ID(QUOTENAME(name) + N'.dbo.Store', N'U') IS NOT NULL"},
      {13, "ORDER BY name"},
  });
  return text;
}

const std::vector<std::string>& schema_probe_statements() {
  // TOP (0) returns no rows but still fails on a missing table or column. `serve_setup_tables`
  // picks these texts by index, so their order matters.
  static const std::vector<std::string> texts = {
      "SELECT TOP (0) ID, Code, Name, BarCode1, BarCode2, BarCode3 FROM dbo.Goods",
      "SELECT TOP (0) ID, GoodID, ObjectID FROM dbo.Operations",
      "SELECT TOP (0) GoodID, ObjectID, Qtty FROM dbo.Store",
  };
  return texts;
}

const std::string& active_objects_statement() {
  static const std::string text =
      "SELECT TOP (501) ID, Name FROM dbo.Objects WHERE ID>0 AND ISNULL(Deleted,0)=0 ORDER BY "
      "Name, ID";
  return text;
}

const std::string& rouble_statement() {
  // Trimming and upper-casing make " rub " match. Up to two IDs come back, enough to tell a single
  // match from an ambiguous one.
  static const std::string text = testing_support::indented_lines({
      {0, "SELECT TOP (2) ID FROM dbo.Currencies WHERE ISNULL(Deleted,0)=0"},
      {15, "AND UPPER(LTRIM(RTRIM(Currency))) IN (N'RUB', N'RUR', N'РУБ', N'РУБ.', N'₽')"},
  });
  return text;
}

TdsAnswer database_list(const std::vector<std::string>& names) {
  TdsResultSet set{{{"name", TdsType::NVarChar}}, {}};
  for (const auto& name : names) set.rows.push_back({name});
  return TdsAnswer::rows(std::move(set));
}

TdsAnswer active_objects(const std::vector<SetupObject>& objects) {
  TdsResultSet set{{{"ID", TdsType::Int}, {"Name", TdsType::NVarChar}}, {}};
  for (const auto& object : objects) {
    TdsValue name;
    if (object.name) name = *object.name;
    set.rows.push_back({std::int64_t{object.id}, name});
  }
  return TdsAnswer::rows(std::move(set));
}

// Taking a list and a column type lets a test answer with no currency, several, or IDs of another
// type.
TdsAnswer currency_ids(const std::vector<TdsValue>& ids, TdsType type) {
  TdsResultSet set{{{"ID", type}}, {}};
  for (const auto& id : ids) set.rows.push_back({id});
  return TdsAnswer::rows(std::move(set));
}

void serve_setup_tables(FakeTdsServer& server, const std::vector<SetupObject>& objects,
                        std::optional<std::int32_t> rouble) {
  const auto& probes = schema_probe_statements();
  // Columns follow the names and order of each probe's SELECT list, with no rows, as TOP (0) would
  // answer.
  server.on(probes[0], TdsAnswer::rows({{{"ID", TdsType::Int},
                                         {"Code", TdsType::NVarChar},
                                         {"Name", TdsType::NVarChar},
                                         {"BarCode1", TdsType::NVarChar},
                                         {"BarCode2", TdsType::NVarChar},
                                         {"BarCode3", TdsType::NVarChar}},
                                        {}}));
  server.on(probes[1], TdsAnswer::rows({{{"ID", TdsType::Int},
                                         {"GoodID", TdsType::Int},
                                         {"ObjectID", TdsType::Int}},
                                        {}}));
  server.on(probes[2], TdsAnswer::rows({{{"GoodID", TdsType::Int},
                                         {"ObjectID", TdsType::Int},
                                         {"Qtty", TdsType::Float}},
                                        {}}));
  server.on(active_objects_statement(), active_objects(objects));
  std::vector<TdsValue> ids;
  // Without a rouble the lookup still succeeds, with an empty result set; a given ID makes exactly
  // one row.
  if (rouble) ids.push_back(std::int64_t{*rouble});
  server.on(rouble_statement(), currency_ids(ids));
}

}  // namespace fakes
