#pragma once
// The warehouse tables behind the retail sales statements, served by a fake
// SQL Server: dbo.Objects (the objects table) and dbo.Operations (operation
// rows). The statements are matched by their exact texts, written here as
// the warehouse expects them; a client that sends any other text gets the
// server's "unknown statement" error.
//
//   fakes::SalesTables tables(server);
//   tables.add_object(7);
//   tables.add_sale(7, 1503, {2024, 3, 1, 10, 15}, {{1, 2.0, 100.0}});  // next IDs
//
// The state is shared with the server's handlers, so either may go first;
// every member is safe to call while the server runs.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/objects_table.hpp"
#include "fakes/tds_server.hpp"

namespace fakes {

// The statement texts (exactly as the warehouse client must send them); the
// object check's is object_statement() of the objects table.
std::string sales_anchor_statement();
std::string sale_batch_statement();

struct Operation {
  std::int32_t id = 0;
  std::int32_t object = 7;
  std::int32_t oper_type = 2;
  std::int32_t sign = -1;
  std::int32_t acct = 0;
  std::int32_t good = 1;
  double quantity = 1;
  double price = 0;
  std::optional<double> discount{};  // NULL when empty (read as 0.0)
  std::int32_t currency = 1;
  TdsDate date{};
};

struct SaleItem {
  std::int32_t good = 1;
  double quantity = 1;
  double price = 0;
  std::optional<double> discount{};
  std::int32_t currency = 1;
};

class SalesTables {
 public:
  explicit SalesTables(FakeTdsServer& server);

  void add_object(std::int32_t id, bool deleted = false);
  // Appends one operation row; an id of 0 takes the next one (highest so far + 1).
  std::int32_t add_operation(Operation operation);
  // Appends one retail sale document, one operation per item with the next IDs;
  // returns the highest ID of the document.
  std::int32_t add_sale(std::int32_t object, std::int32_t acct, TdsDate date,
                        const std::vector<SaleItem>& items);
  [[nodiscard]] std::int32_t highest_id() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace fakes
