/*
 * Answers the stock, goods, codes and object statements from one in-memory Data. The constructor
 * ties each statement text to a method of Shared, which checks the parameters, takes the lock and
 * computes in C++ the rows the SQL describes. Good IDs arrive as a small XML list that id_list()
 * takes apart. Tests change Data through edit() and read a copy through data(), under the same
 * mutex, so each answer comes from one consistent state.
 */
#include "fakes/stock_tables.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

namespace fakes {

struct StockTables::Shared {
  mutable std::mutex mutex;
  Data data;

  // Not const, unlike codes() and object(), because it records the requested IDs in
  // data.last_store_ids.
  TdsAnswer store(const std::vector<TdsParam>& params);
  TdsAnswer goods(const std::vector<TdsParam>& params);
  TdsAnswer codes(const std::vector<TdsParam>& params) const;
  TdsAnswer object(const std::vector<TdsParam>& params) const;
};

namespace {

// The IDs of "<m><i>1</i><i>2</i></m>"; nothing when the text is not such a list.
std::optional<std::vector<std::int32_t>> id_list(const std::vector<TdsParam>& params,
                                                 std::size_t index) {
  if (index >= params.size()) return std::nullopt;
  const auto* text = std::get_if<std::string>(&params[index].value);
  if (text == nullptr || !text->starts_with("<m>") || !text->ends_with("</m>")) return std::nullopt;
  std::vector<std::int32_t> ids;
  // Removes "<m>" (3 characters) and "</m>" (4). The two tags cannot overlap, so the text has at
  // least 7 characters here, and "<m></m>" gives an empty list.
  std::string_view rest = std::string_view(*text).substr(3, text->size() - 7);
  while (!rest.empty()) {
    if (!rest.starts_with("<i>")) return std::nullopt;
    const auto end = rest.find("</i>");
    if (end == std::string_view::npos) return std::nullopt;
    // For "<i>12</i>" `end` is 5, so the number is the 2 characters from position 3, and 9
    // characters are then removed.
    ids.push_back(std::stoi(std::string(rest.substr(3, end - 3))));
    rest.remove_prefix(end + 4);
  }
  return ids;
}

std::string trim_spaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// SQL Server compares texts ignoring trailing spaces.
bool same_code(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // A NULL code equals nothing, not even another NULL, as in a SQL comparison.
  if (!a || !b) return false;
  // For a text of spaces only, find_last_not_of gives npos, and npos + 1 wraps to 0, which leaves
  // an empty view. Leading spaces count: "A1 " equals "A1", but " A1" does not.
  auto strip = [](std::string_view t) { return t.substr(0, t.find_last_not_of(' ') + 1); };
  return strip(*a) == strip(*b);
}

TdsValue text_value(const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  return *text;
}

}  // namespace

TdsAnswer StockTables::Shared::store(const std::vector<TdsParam>& params) {
  const auto object = int_param(params, 0);
  const auto ids = id_list(params, 1);
  if (!object || !ids || params.size() != 2) return TdsAnswer::wrong_parameters();
  std::lock_guard lock(mutex);
  // Recorded as received, with order and repeats kept, and only once the parameters have passed.
  data.last_store_ids = *ids;
  const std::set<std::int32_t> wanted(ids->begin(), ids->end());
  // The map's key order supplies the ORDER BY GoodID of the statement. A requested good without
  // rows for the object gets no entry and so no row.
  std::map<std::int32_t, std::optional<double>> sums;
  for (const auto& row : data.store) {
    if (row.object != *object || !wanted.contains(row.good)) continue;
    auto [it, fresh] = sums.emplace(row.good, row.quantity);
    // SUM skips NULLs; a group of NULLs only is NULL.
    if (!fresh && row.quantity) it->second = it->second.value_or(0) + *row.quantity;
  }
  TdsResultSet set;
  // The column type comes from the data, so a test can change it through edit() without touching
  // the quantities.
  set.columns = {{"GoodID", TdsType::Int}, {"Quantity", data.quantity_type, 18, 4}};
  for (const auto& [good, sum] : sums) {
    std::vector<TdsValue> row(2);
    row[0] = std::int64_t{good};
    if (sum) row[1] = *sum;
    set.rows.push_back(std::move(row));
  }
  return TdsAnswer::rows(std::move(set));
}

TdsAnswer StockTables::Shared::goods(const std::vector<TdsParam>& params) {
  const auto ids = id_list(params, 0);
  if (!ids || params.size() != 1) return TdsAnswer::wrong_parameters();
  std::lock_guard lock(mutex);
  TdsResultSet set;
  set.columns = {{"ID", TdsType::Int}, {"Code", TdsType::NVarChar}};
  for (const auto id : *ids) {
    const auto good = data.goods.find(id);
    // A deleted good, a NULL code and a code of spaces only are left out, as the WHERE clause
    // demands.
    if (good == data.goods.end() || good->second.deleted || !good->second.code ||
        trim_spaces(*good->second.code).empty()) {
      continue;
    }
    // Searches the whole table, not just the requested IDs. If goods 1 and 2 have codes "A" and "A
    // ", neither is ever answered, even when only 1 is asked for; once 2 is marked deleted, 1 is
    // answered again.
    const bool shared_code = std::ranges::any_of(data.goods, [&](const auto& other) {
      return other.first != id && !other.second.deleted && same_code(other.second.code, good->second.code);
    });
    // The code goes out as stored; the trimming above serves only the test for blank codes.
    if (!shared_code) set.rows.push_back({std::int64_t{id}, *good->second.code});
  }
  return TdsAnswer::rows(std::move(set));
}

TdsAnswer StockTables::Shared::codes(const std::vector<TdsParam>& params) const {
  const auto object = int_param(params, 0);
  const auto partner = int_param(params, 1);
  const auto user = int_param(params, 2);
  if (!object || !partner || !user || params.size() != 3) return TdsAnswer::wrong_parameters();
  std::lock_guard lock(mutex);
  TdsResultSet set;
  set.columns = {{"ObjectCode", TdsType::NVarChar},
                 {"PartnerCode", TdsType::NVarChar},
                 {"UserCode", TdsType::NVarChar}};
  const auto o = data.objects.find(*object);
  const auto p = data.partners.find(*partner);
  const auto u = data.users.find(*user);
  // The CROSS JOIN of three single-ID lookups gives one row or none: a missing object, partner or
  // user empties the answer. A NULL code still gives a row, and the deleted marks are not looked
  // at.
  if (o != data.objects.end() && p != data.partners.end() && u != data.users.end()) {
    set.rows.push_back({text_value(o->second.code), text_value(p->second.code), text_value(u->second.code)});
  }
  return TdsAnswer::rows(std::move(set));
}

TdsAnswer StockTables::Shared::object(const std::vector<TdsParam>& params) const {
  std::lock_guard lock(mutex);
  // Reads the same objects as codes(), so one edit changes both answers.
  return object_answer(data.objects, params);
}

// Built once, on the first call, and returned by reference for the rest of the program. The server
// matches exact texts, so a change of spacing counts as much as a change of words.
const std::string& StockTables::store_statement() {
  static const std::string text = testing_support::indented_lines({
      {0, "DECLARE @goods xml = CAST(@P2 AS xml);"},
      {13, "SELECT s.GoodID, SUM(s.Qtty) AS Quantity FROM dbo.Store s"},
      {13, "JOIN @goods.nodes('/m/i') AS ids(n) ON s.GoodID = ids.n.value('(text())[1]', 'int')"},
      {13, "WHERE s.ObjectID=@P1 GROUP BY s.GoodID ORDER BY s.GoodID"},
  });
  return text;
}

const std::string& StockTables::goods_statement() {
  static const std::string text = testing_support::indented_lines({
      {0, "DECLARE @goods xml = CAST(@P1 AS xml);"},
      {13, "SELECT g.ID, g.Code FROM dbo.Goods g"},
      {13, "JOIN @goods.nodes('/m/i') AS ids(n) ON g.ID = ids.n.value('(text())[1]', 'int')"},
      {13, "WHERE ISNULL(g.Deleted,0)=0 AND NULLIF(LTRIM(RTRIM(g.Code)), N'') IS NOT NULL"},
      {17, "AND NOT EXISTS ("},
      {19, "SELECT 1 FROM dbo.Goods duplicate"},
      {19, "WHERE ISNULL(duplicate.Deleted,0)=0 AND duplicate.ID<>g.ID AND duplicate.Code=g.Code"},
      {17, ")"},
  });
  return text;
}

const std::string& StockTables::codes_statement() {
  static const std::string text = testing_support::indented_lines({
      {0, "SELECT o.Code AS ObjectCode, p.Code AS PartnerCode, u.Code AS UserCode"},
      {12, "FROM dbo.Objects o CROSS JOIN dbo.Partners p CROSS JOIN dbo.Users u"},
      {12, "WHERE o.ID=@P1 AND p.ID=@P2 AND u.ID=@P3"},
  });
  return text;
}

// The handlers share ownership of Shared and never touch `this`, so they do not depend on this
// object's lifetime.
StockTables::StockTables(FakeTdsServer& server) : shared_(std::make_shared<Shared>()) {
  server.on(store_statement(), [shared = shared_](const auto& params) { return shared->store(params); });
  server.on(goods_statement(), [shared = shared_](const auto& params) { return shared->goods(params); });
  server.on(codes_statement(), [shared = shared_](const auto& params) { return shared->codes(params); });
  server.on(object_statement(), [shared = shared_](const auto& params) { return shared->object(params); });
}

void StockTables::edit(const std::function<void(Data&)>& change) {
  std::lock_guard lock(shared_->mutex);
  // Runs with the lock held, so `change` must not call edit() or data() on the same tables: the
  // mutex is not recursive.
  change(shared_->data);
}

StockTables::Data StockTables::data() const {
  std::lock_guard lock(shared_->mutex);
  // The copy is made before the lock is released, so the caller gets a snapshot that later edits
  // do not change.
  return shared_->data;
}

}  // namespace fakes
