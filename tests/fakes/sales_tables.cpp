/*
 * Answers three SQL statements from rows held in memory: the object check, the highest sale ID,
 * and the next batch of sale documents after a cursor. The constructor registers one handler per
 * statement text, and each handler calls a method of Shared that repeats in C++ the filters,
 * grouping and order of the SQL. Tests fill the same Shared through the add methods, and its mutex
 * guards both sides. Nothing derives a method from its statement text, so the two have to change
 * together.
 */
#include "fakes/sales_tables.hpp"
#include "support/test_support.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

namespace fakes {

namespace {

// The values of exactly `count` int parameters (@P1, @P2, ... in order).
std::optional<std::vector<std::int32_t>> int_params(const std::vector<TdsParam>& params,
                                                    std::size_t count) {
  // Missing and extra parameters are both refused, so callers can index the result up to count - 1
  // without further checks.
  if (params.size() != count) return std::nullopt;
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i < count; ++i) {
    const auto value = int_param(params, i);
    if (!value) return std::nullopt;
    out.push_back(*value);
  }
  return out;
}

}  // namespace

// COALESCE makes the anchor 0 when no sale matches; anchor() gets the same 0 by starting its
// maximum there.
std::string sales_anchor_statement() {
  return "SELECT COALESCE(MAX(ID),0) AS Anchor FROM dbo.Operations WITH (READCOMMITTEDLOCK) "
         "WHERE ObjectID=@P1 AND OperType=@P2 AND Sign=-1";
}

// Chooses documents first and reads their rows second. @P4 limits documents, not rows, and the
// cursor @P3 filters only the first part, so a document with one new row comes back with its older
// rows too. batch() follows the same two parts.
std::string sale_batch_statement() {
  return testing_support::indented_lines({
      {0, "WITH recent AS ("},
      {16, "SELECT TOP (@P4) Acct, MAX(ID) AS LastId"},
      {16, "FROM dbo.Operations WITH (READCOMMITTEDLOCK)"},
      {16, "WHERE ObjectID=@P1 AND OperType=@P2 AND Sign=-1 AND ID>@P3"},
      {16, "GROUP BY Acct ORDER BY MAX(ID), Acct"},
      {13, ")"},
      {13, "SELECT TOP (25001) r.LastId, o.Acct, o.GoodID, o.Qtty, o.PriceOut,"},
      {17, "COALESCE(o.Discount, 0.0) AS Discount, o.CurrencyID,"},
      {17, "CAST(o.[Date] AS datetime2) AS SaleDate"},
      {13, "FROM recent r JOIN dbo.Operations o WITH (READCOMMITTEDLOCK) ON o.Acct=r.Acct"},
      {13, "WHERE o.ObjectID=@P1 AND o.OperType=@P2 AND o.Sign=-1"},
      {13, "ORDER BY r.LastId, o.ID"},
  });
}

struct SalesTables::Shared {
  mutable std::mutex mutex;
  ObjectRows objects;
  std::vector<Operation> operations;  // in ID order

  // The condition both sale statements share; op.sign has to be exactly -1, so rows with any other
  // sign never count as sales.
  bool sale_of(const Operation& op, std::int32_t object, std::int32_t type) const {
    return op.object == object && op.oper_type == type && op.sign == -1;
  }

  TdsAnswer object(const std::vector<TdsParam>& params) const {
    std::lock_guard lock(mutex);
    return object_answer(objects, params);
  }

  TdsAnswer anchor(const std::vector<TdsParam>& params) const {
    auto p = int_params(params, 2);
    if (!p) return TdsAnswer::wrong_parameters();
    std::int32_t highest = 0;
    std::lock_guard lock(mutex);
    for (const auto& op : operations) {
      if (sale_of(op, (*p)[0], (*p)[1])) highest = std::max(highest, op.id);
    }
    return TdsAnswer::rows({{{"Anchor", TdsType::Int}}, {{std::int64_t{highest}}}});
  }

  TdsAnswer batch(const std::vector<TdsParam>& params) const {
    auto p = int_params(params, 4);
    if (!p) return TdsAnswer::wrong_parameters();
    const auto [object, type, cursor, top] = std::tie((*p)[0], (*p)[1], (*p)[2], (*p)[3]);
    std::lock_guard lock(mutex);
    // recent: the documents with a sale above the cursor and their highest such ID.
    std::map<std::int32_t, std::int32_t> last_of;
    // Example: cursor 10, top 1, document 5 with IDs 11 and 14, document 6 with IDs 9 and 12. ID 9
    // is skipped here, and last_of becomes {5: 14, 6: 12}.
    for (const auto& op : operations) {
      if (sale_of(op, object, type) && op.id > cursor) {
        auto& last = last_of[op.acct];
        last = std::max(last, op.id);
      }
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> recent;  // (LastId, Acct)
    for (const auto& [acct, last] : last_of) recent.emplace_back(last, acct);
    // Pairs compare by LastId, then by Acct, as ORDER BY MAX(ID), Acct does. The example gives
    // (12, 6), (14, 5), so a top of 1 keeps document 6.
    std::sort(recent.begin(), recent.end());
    if (recent.size() > static_cast<std::size_t>(std::max(top, 0))) recent.resize(static_cast<std::size_t>(top));
    std::map<std::int32_t, std::int32_t> chosen;  // Acct -> LastId
    for (const auto& [last, acct] : recent) chosen[acct] = last;

    std::vector<std::pair<std::pair<std::int32_t, std::int32_t>, const Operation*>> joined;
    // The cursor is not tested again: document 6 of the example returns IDs 9 and 12, both with
    // LastId 12. The stored pointers stay valid because the lock is held until the rows are copied
    // out.
    for (const auto& op : operations) {
      auto it = chosen.find(op.acct);
      if (it != chosen.end() && sale_of(op, object, type)) joined.push_back({{it->second, op.id}, &op});
    }
    std::sort(joined.begin(), joined.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // The cap of TOP (25001). It has to follow the sort, so that the rows dropped are the last
    // ones by LastId and ID.
    if (joined.size() > 25'001) joined.resize(25'001);
    TdsResultSet set{{{"LastId", TdsType::Int},
                      {"Acct", TdsType::Int},
                      {"GoodID", TdsType::Int},
                      {"Qtty", TdsType::Float},
                      {"PriceOut", TdsType::Float},
                      {"Discount", TdsType::Float},
                      {"CurrencyID", TdsType::Int},
                      {"SaleDate", TdsType::DateTime2}},
                     {}};
    set.rows.reserve(joined.size());
    for (const auto& [key, op] : joined) {
      set.rows.push_back({std::int64_t{key.first}, std::int64_t{op->acct}, std::int64_t{op->good},
                          op->quantity, op->price, op->discount.value_or(0.0),
                          std::int64_t{op->currency}, op->date});
    }
    return TdsAnswer::rows(std::move(set));
  }
};

// Each handler holds its own shared_ptr instead of `this`, which would dangle once the SalesTables
// object is destroyed.
SalesTables::SalesTables(FakeTdsServer& server) : shared_(std::make_shared<Shared>()) {
  server.on(object_statement(), [shared = shared_](const auto& params) { return shared->object(params); });
  server.on(sales_anchor_statement(), [shared = shared_](const auto& params) { return shared->anchor(params); });
  server.on(sale_batch_statement(), [shared = shared_](const auto& params) { return shared->batch(params); });
}

void SalesTables::add_object(std::int32_t id, bool deleted) {
  std::lock_guard lock(shared_->mutex);
  shared_->objects[id] = {std::nullopt, deleted};
}

std::int32_t SalesTables::add_operation(Operation operation) {
  std::lock_guard lock(shared_->mutex);
  auto& ops = shared_->operations;
  // The vector is sorted by ID, so back() has the highest one: with 3 and 8 stored, the new row
  // gets 9.
  if (operation.id == 0) operation.id = ops.empty() ? 1 : ops.back().id + 1;
  const std::int32_t id = operation.id;
  // An explicit ID may be lower than the stored ones; it is inserted at its place, and a repeated
  // ID goes after its equals. This keeps the order that highest_id() and the next-ID rule rely on.
  auto at = std::upper_bound(ops.begin(), ops.end(), id,
                             [](std::int32_t value, const Operation& op) { return value < op.id; });
  ops.insert(at, std::move(operation));
  return id;
}

std::int32_t SalesTables::add_sale(std::int32_t object, std::int32_t acct, TdsDate date,
                                   const std::vector<SaleItem>& items) {
  // Remains the result when `items` is empty.
  std::int32_t last = 0;
  for (const auto& item : items) {
    // The values follow the field order of Operation: id 0 asks for the next ID, then come the
    // object, oper_type 2 and sign -1. add_operation() locks the mutex, which is not recursive, so
    // this method must not hold it.
    last = add_operation({0, object, 2, -1, acct, item.good, item.quantity, item.price, item.discount,
                          item.currency, date});
  }
  return last;
}

std::int32_t SalesTables::highest_id() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->operations.empty() ? 0 : shared_->operations.back().id;
}

}  // namespace fakes
