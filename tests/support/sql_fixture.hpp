#pragma once
// What the tests of the database client share: the private client
// configuration (set once per process, before the first fake starts its
// threads), a test CA, a fake server and settings pointing at it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ambrova/ambrova.hpp"
#include "config/config.hpp"
#include "fakes/tds_server.hpp"
#include "fakes/test_ca.hpp"
#include "support/test_support.hpp"

namespace ambrova_test {

inline constexpr std::string_view connect_message =
    "Не удалось подключиться к Microsoft SQL Server. Проверьте адрес, пароль и сертификат TLS";
inline constexpr std::string_view statement_message =
    "Запрос чтения Ambrova не выполнен. Проверьте схему базы и права SELECT";
inline constexpr std::string_view timeout_message = "SQL Server не ответил вовремя";

// The folder FREETDSCONF points at for the whole test process.
const std::filesystem::path& client_config_folder();

common::Deadline far_deadline();

// The fake and its surroundings as a plain object, for a test that needs a
// fresh one per case of a table.
class SqlWorld {
 public:
  SqlWorld();

  // Options of a fake that presents a certificate of the test CA for `hosts`.
  fakes::TdsServerOptions options_for(const std::vector<std::string>& hosts = {"127.0.0.1",
                                                                              "localhost"}) const;
  // A fresh fake with those options, kept by the fixture.
  fakes::FakeTdsServer& start(fakes::TdsServerOptions options);
  fakes::FakeTdsServer& start() { return start(options_for()); }

  // Settings for the last started fake: 127.0.0.1, its port, user "sa", the
  // test CA as CA file, database "Ambrova".
  config::Settings settings() const;
  common::Secret password() const { return common::Secret::from("secret"); }

  // First: dropped after the fake server, whose end ends any call still running.
  ambrova::HelperThreads helpers_;
  testing_support::TempDir dir_;
  fakes::TestCa ca_;
  std::filesystem::path ca_file_;
  std::unique_ptr<fakes::FakeTdsServer> server_;
};

class SqlTest : public ::testing::Test, public SqlWorld {};

}  // namespace ambrova_test
