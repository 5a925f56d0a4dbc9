#pragma once
// Settings for the tests and the figure programs, built from the product's
// defaults by named parts, each part with the values most tests use:
//
//   config::Settings s = testing_support::SettingsBuilder()
//                            .local_sql(server.port(), ca_file)
//                            .shop()
//                            .cabinet(42)
//                            .destination();
//
// A part sets only its own keys; a later part overrides an earlier one.

#include <cstdint>
#include <string>
#include <utility>

#include "config/config.hpp"

namespace testing_support {

class SettingsBuilder {
 public:
  SettingsBuilder() = default;
  explicit SettingsBuilder(config::Settings start) : settings_(std::move(start)) {}

  // The exchange switched on (or off).
  SettingsBuilder& enabled(bool on = true) {
    settings_.enabled = on;
    return *this;
  }
  // The fake SQL Server of a test on this machine: "127.0.0.1" at `port`,
  // user "sa", database "Ambrova", the test CA's certificate file.
  SettingsBuilder& local_sql(std::uint16_t port, std::string ca_file) {
    sql("127.0.0.1", "sa", "Ambrova");
    settings_.sql_port = port;
    settings_.sql_ca_file = std::move(ca_file);
    return *this;
  }
  // Any other SQL Server login (the port stays as it is).
  SettingsBuilder& sql(std::string host, std::string user, std::string database) {
    settings_.sql_host = std::move(host);
    settings_.sql_user = std::move(user);
    settings_.sql_db = std::move(database);
    return *this;
  }
  // The shop of the warehouse: its source code, accounting object and currency.
  SettingsBuilder& shop(std::string source_code = "SHOP1", std::int32_t object = 7,
                        std::int32_t currency = 1) {
    settings_.source_code = std::move(source_code);
    settings_.source_object = object;
    settings_.currency_id = currency;
    return *this;
  }
  SettingsBuilder& cabinet(std::uint64_t cabinet_id) {
    settings_.cabinet_id = cabinet_id;
    return *this;
  }
  // Where the sales go in the cabinet; the fake service offers organization 5
  // and warehouse 9.
  SettingsBuilder& destination(std::uint64_t organization = 5, std::uint64_t warehouse = 9) {
    settings_.organization_id = organization;
    settings_.warehouse_id = warehouse;
    return *this;
  }
  SettingsBuilder& links(config::Mapping mapping) {
    settings_.mapping = std::move(mapping);
    return *this;
  }
  // Goods 1..3 linked to products 101..103 with SKUs 201..203.
  SettingsBuilder& linked_goods() {
    return links({{1, {101, 201, {}}}, {2, {102, 202, {}}}, {3, {103, 203, {}}}});
  }

  [[nodiscard]] const config::Settings& build() const { return settings_; }
  // Implicit: a builder stands wherever settings are taken.
  operator config::Settings() const { return settings_; }

 private:
  config::Settings settings_;
};

}  // namespace testing_support
