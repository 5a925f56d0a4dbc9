#pragma once
// The answer of the database check of the connection setup.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace setup {

struct AccountingObject {
  std::string label;
  std::int32_t id = 0;
  bool operator==(const AccountingObject&) const = default;
};

namespace check {
// The server holds several databases: the user picks one.
struct Databases {
  std::vector<std::string> names;
  bool operator==(const Databases&) const = default;
};
// The database is usable.
struct Ready {
  std::string database;
  std::vector<AccountingObject> objects;
  std::optional<std::int32_t> currency;  // the rouble, when found
  bool operator==(const Ready&) const = default;
};
}  // namespace check

using DatabaseCheck = std::variant<check::Databases, check::Ready>;

}  // namespace setup
