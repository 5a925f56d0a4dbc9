/*
 * Stores the SQL password and derives both the cabinet and the settings from the fake service's
 * account, so that the two carry the same cabinet number.
 */
#include "support/exchange_fixture.hpp"

#include "support/settings_builder.hpp"

namespace exchange_test {

ExchangeWorld::ExchangeWorld() {
  start();
  // ExchangeProgram hands this same password to its process.
  keychain_.put("ru.tarvik.ambrova", "sql-password", "secret");
}

auth::Cabinet ExchangeWorld::cabinet() const {
  return auth::Cabinet(common::Secret::from(service_.account.access_token),
                       service_.account.host_name + "/", service_.client(),
                       service_.account.client_id);
}

config::Settings ExchangeWorld::connection() const {
  return testing_support::SettingsBuilder(settings())
      .shop()
      .cabinet(service_.account.client_id)
      .destination()
      .linked_goods();
}

}  // namespace exchange_test
