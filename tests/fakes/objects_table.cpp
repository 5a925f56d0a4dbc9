/*
 * Holds the text of the object check and computes its answer from a map of rows, as a result set
 * with one row or none.
 */
#include "fakes/objects_table.hpp"

namespace fakes {

const std::string& object_statement() {
  static const std::string text = "SELECT ID FROM dbo.Objects WHERE ID=@P1 AND ISNULL(Deleted, 0)=0";
  return text;
}

TdsAnswer object_answer(const ObjectRows& rows, const std::vector<TdsParam>& params) {
  const auto object = int_param(params, 0);
  if (!object || params.size() != 1) return TdsAnswer::wrong_parameters();
  TdsResultSet set{{{"ID", TdsType::Int}}, {}};
  // A missing object and a deleted one give the same empty set, as the statement's WHERE clause
  // would.
  if (auto it = rows.find(*object); it != rows.end() && !it->second.deleted) {
    set.rows.push_back({std::int64_t{*object}});
  }
  return TdsAnswer::rows(std::move(set));
}

}  // namespace fakes
