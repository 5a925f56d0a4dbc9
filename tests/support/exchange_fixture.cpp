#include "support/exchange_fixture.hpp"

namespace exchange_test {

ExchangeWorld::ExchangeWorld() {
  start();
  keychain_.put("ru.tarvik.ambrova", "sql-password", "secret");
}

auth::Cabinet ExchangeWorld::cabinet() const {
  return auth::Cabinet(common::Secret::from(service_.account.access_token),
                       service_.account.host_name + "/", service_.client(),
                       service_.account.client_id);
}

config::Settings ExchangeWorld::connection() const {
  config::Settings s = settings();
  s.source_code = "SHOP1";
  s.source_object = 7;
  s.currency_id = 1;
  s.cabinet_id = service_.account.client_id;
  s.organization_id = 5;
  s.warehouse_id = 9;
  s.mapping = {{1, {101, 201, {}}}, {2, {102, 202, {}}}, {3, {103, 203, {}}}};
  return s;
}

}  // namespace exchange_test
