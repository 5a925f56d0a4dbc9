#pragma once
// The Ambrova tables that the stock and reserves stages read, served on a
// fake TDS server for the exact statement texts the connector sends:
// dbo.Store (quantities), dbo.Goods (codes), dbo.Objects, dbo.Partners and
// dbo.Users (codes of the reserve documents; dbo.Objects also answers the
// run's accounting object check). A statement sent with any other text gets
// the fake server's "no such procedure" error.
//
//   fakes::StockTables tables(*server_);
//   tables.edit([](fakes::StockTables::Data& d) { d.store.push_back({7, 1, 5.0}); });

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/objects_table.hpp"
#include "fakes/tds_server.hpp"

namespace fakes {

class StockTables {
 public:
  struct StoreRow {
    std::int32_t object = 0;
    std::int32_t good = 0;
    std::optional<double> quantity;  // NULL when empty
  };
  struct Good {
    std::optional<std::string> code;
    bool deleted = false;
  };
  // A partner or user: a code and a deleted mark, as an object.
  using Coded = ObjectRow;
  struct Data {
    std::vector<StoreRow> store;
    std::map<std::int32_t, Good> goods;
    ObjectRows objects;
    std::map<std::int32_t, Coded> partners;
    std::map<std::int32_t, Coded> users;
    // The type the Quantity column is sent with.
    TdsType quantity_type = TdsType::Float;
    // The good IDs of the last stock statement, as read from its list.
    std::vector<std::int32_t> last_store_ids;
  };

  // Scripts the statements on `server`; the tables stay served after this object is gone.
  explicit StockTables(FakeTdsServer& server);

  // Changes the tables under their lock (never while a statement is answered).
  void edit(const std::function<void(Data&)>& change);
  [[nodiscard]] Data data() const;

  // The statement texts served (and object_statement() of the objects table).
  static const std::string& store_statement();
  static const std::string& goods_statement();
  static const std::string& codes_statement();

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace fakes
