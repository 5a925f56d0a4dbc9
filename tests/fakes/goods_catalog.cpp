/*
 * Answers the catalog's page statement from a vector of rows, so that a client can read the goods
 * page by page. serve_catalog registers a handler under the exact statement text; each call reads
 * the last ID and the page size from the parameters, finds the first later row and copies rows
 * until the page is full.
 */
#include "fakes/goods_catalog.hpp"

#include <algorithm>
#include <memory>

namespace fakes {

const std::string& catalog_page_statement() {
  static const std::string text =
      "SELECT TOP (@P2) ID, Name, Code, BarCode1, BarCode2, BarCode3 FROM dbo.Goods\n"
      "                 WHERE ID>@P1 AND ISNULL(Deleted,0)=0 ORDER BY ID";
  return text;
}

std::vector<TdsColumn> catalog_columns() {
  return {{"ID", TdsType::Int},           {"Name", TdsType::NVarChar},     {"Code", TdsType::NVarChar},
          {"BarCode1", TdsType::NVarChar}, {"BarCode2", TdsType::NVarChar}, {"BarCode3", TdsType::NVarChar}};
}

void serve_catalog(FakeTdsServer& server, std::vector<CatalogRow> rows) {
  auto shared = std::make_shared<const std::vector<CatalogRow>>(std::move(rows));
  server.on(catalog_page_statement(), [shared](const std::vector<TdsParam>& params) {
    const auto last = int_param(params, 0);
    const auto top = int_param(params, 1);
    if (!last || !top || params.size() != 2) return TdsAnswer::wrong_parameters();
    TdsResultSet set{catalog_columns(), {}};
    // A binary search, hence the need for ascending IDs: with IDs 1, 3, 5 and @P1 = 3 the page
    // starts at 5.
    auto from = std::partition_point(shared->begin(), shared->end(), [&](const CatalogRow& row) {
      const auto* id = std::get_if<std::int64_t>(&row.id);
      return id != nullptr && *id <= *last;
    });
    // A negative count becomes 0; cast directly it would turn into a huge limit.
    const auto limit = static_cast<std::size_t>(std::max(*top, 0));
    for (auto it = from; it != shared->end() && set.rows.size() < limit; ++it) {
      set.rows.push_back({it->id, it->name, it->code, it->bar1, it->bar2, it->bar3});
    }
    return TdsAnswer::rows(std::move(set));
  });
}

}  // namespace fakes
