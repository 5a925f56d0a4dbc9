#pragma once
// dbo.Objects of the fake warehouse (accounting objects by ID), as the sales
// and the stock tables both serve it: the run's check of its accounting
// object, answered for the exact text the connector sends, and the codes the
// reserve documents read.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fakes/tds_server.hpp"

namespace fakes {

struct ObjectRow {
  std::optional<std::string> code;  // NULL when empty
  bool deleted = false;
};
using ObjectRows = std::map<std::int32_t, ObjectRow>;

// The statement of the object check, exactly as the connector must send it.
const std::string& object_statement();

// The answer of that statement over `rows`: the ID of a present object that
// is not deleted, no row otherwise.
TdsAnswer object_answer(const ObjectRows& rows, const std::vector<TdsParam>& params);

}  // namespace fakes
