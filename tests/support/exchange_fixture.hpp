#pragma once
// What the exchange tests share: a fake SQL Server and a fake Tarvik service,
// a data folder, a keychain holding the SQL password, the signed-in cabinet
// of the fake's account and settings of a complete connection to both.

#include <memory>

#include "auth/auth.hpp"
#include "config/config.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/tarvik_service.hpp"
#include "support/sql_fixture.hpp"

namespace exchange_test {

class ExchangeWorld : public ambrova_test::SqlWorld {
 public:
  ExchangeWorld();

  // The cabinet of the fake's account, as a session restore would give it.
  [[nodiscard]] auth::Cabinet cabinet() const;
  // Settings of a complete connection: object 7, source code "SHOP1",
  // currency 1, the fake's organization 5 and warehouse 9, goods 1..3 linked
  // to products 101..103 with SKUs 201..203.
  [[nodiscard]] config::Settings connection() const;
  [[nodiscard]] const std::filesystem::path& data_dir() const { return data_.path(); }

  fakes::TarvikService service_;
  fakes::MemorySecretStore keychain_;
  testing_support::TempDir data_;
};

class ExchangeTest : public ::testing::Test, public ExchangeWorld {};

}  // namespace exchange_test
