/*
 * Tests the rules a set of settings must meet, the digests derived from it and access to the
 * password entry. The validation tests start from valid or empty settings, change one aspect per
 * row and compare the resulting message. The digest tests rebuild the hashed bytes by hand, so
 * they fix the order and form of the fields as well as which fields take part. The expected
 * messages are exact, which makes a change of wording fail here too.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/sha256.hpp"
#include "config/config.hpp"
#include "fakes/memory_secret_store.hpp"

namespace {

using config::Settings;

// Settings that pass every check; each case breaks one thing.
Settings complete() {
  // Fields not set here keep their defaults. Sales export is on by default, so currency_id has to
  // be filled in, while stock export and marketplace import are off.
  Settings s;
  s.sql_host = "sql.local";
  s.sql_db = "Shop";
  s.sql_user = "reader";
  s.source_code = "SHOP";
  s.source_object = 1;
  s.currency_id = 1;
  s.cabinet_id = 10;
  s.organization_id = 20;
  s.warehouse_id = 30;
  return s;
}

// Folds success and failure into one string, so a table needs a single expected column and a
// mismatch prints the message received.
std::string outcome(const common::Status& status) { return status ? "ok" : status.error().message; }

constexpr const char* fill_sql = "Заполните подключение SQL";

TEST(SettingsChecks, ConnectionBoundaries) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    const char* expected;
  };
  // Limits come in pairs, with the last accepted value beside the first refused one: 253 and 254
  // bytes for the host, 20 and 21 characters for the code. The offsets -720 and 840 are minutes,
  // that is UTC-12:00 and UTC+14:00. Blanks include Unicode ones, so a user name made only of a
  // space, a tab and U+2003 counts as empty. Switching sales off is enough for "no flow", because
  // the other two flows are already off.
  const Case cases[] = {
      {"complete", [](Settings&) {}, "ok"},
      {"host 253 bytes", [](Settings& s) { s.sql_host = std::string(253, 'h'); }, "ok"},
      {"host 254 bytes", [](Settings& s) { s.sql_host = std::string(254, 'h'); }, fill_sql},
      {"empty host", [](Settings& s) { s.sql_host.clear(); }, fill_sql},
      {"host with port", [](Settings& s) { s.sql_host = "sql.local:1433"; }, "ok"},
      {"host with blank", [](Settings& s) { s.sql_host = "sql local"; }, fill_sql},
      {"host with no-break space", [](Settings& s) { s.sql_host = "sql\u00A0local"; }, fill_sql},
      {"host with ideographic space", [](Settings& s) { s.sql_host = "sql\u3000"; }, fill_sql},
      {"host with slash", [](Settings& s) { s.sql_host = "sql/x"; }, fill_sql},
      {"host with at", [](Settings& s) { s.sql_host = "u@sql"; }, fill_sql},
      {"host with backslash", [](Settings& s) { s.sql_host = "sql\\inst"; }, fill_sql},
      {"offset -720", [](Settings& s) { s.sql_utc_offset_minutes = -720; }, "ok"},
      {"offset 840", [](Settings& s) { s.sql_utc_offset_minutes = 840; }, "ok"},
      {"offset -721", [](Settings& s) { s.sql_utc_offset_minutes = -721; }, fill_sql},
      {"offset 841", [](Settings& s) { s.sql_utc_offset_minutes = 841; }, fill_sql},
      {"port 0", [](Settings& s) { s.sql_port = 0; }, fill_sql},
      {"blank user", [](Settings& s) { s.sql_user = " \t\u2003"; }, fill_sql},
      {"blank database", [](Settings& s) { s.sql_db = "\u00A0 "; }, "Укажите имя базы данных"},
      {"object 0", [](Settings& s) { s.source_object = 0; }, "Выберите объект Ambrova, организацию и склад Tarvik"},
      {"object negative", [](Settings& s) { s.source_object = -1; }, "Выберите объект Ambrova, организацию и склад Tarvik"},
      {"no warehouse", [](Settings& s) { s.warehouse_id = 0; }, "Выберите объект Ambrova, организацию и склад Tarvik"},
      {"code of 20", [](Settings& s) { s.source_code = "Ab-0123456789-xyzXYZ"; }, "ok"},
      {"code of 21", [](Settings& s) { s.source_code = std::string(21, 'a'); }, "Код источника должен содержать 1–20 латинских букв, цифр или дефисов"},
      {"code with blank", [](Settings& s) { s.source_code = "A B"; }, "Код источника должен содержать 1–20 латинских букв, цифр или дефисов"},
      {"code with underscore", [](Settings& s) { s.source_code = "A_B"; }, "Код источника должен содержать 1–20 латинских букв, цифр или дефисов"},
      {"code in Cyrillic", [](Settings& s) { s.source_code = "Ж"; }, "Код источника должен содержать 1–20 латинских букв, цифр или дефисов"},
      {"empty code", [](Settings& s) { s.source_code.clear(); }, "Код источника должен содержать 1–20 латинских букв, цифр или дефисов"},
      {"sales without currency", [](Settings& s) { s.currency_id = 0; }, "Укажите ID валюты RUB в базе Ambrova"},
      {"stock only, no currency", [](Settings& s) { s.export_sales = false; s.export_stock = true; s.currency_id = 0; }, "ok"},
      {"no flow", [](Settings& s) { s.export_sales = false; }, "Выберите хотя бы один поток обмена"},
      {"reserve without user", [](Settings& s) { s.import_marketplace = true; s.reserve_partner_id = 1; }, "Укажите ID контрагента и пользователя Ambrova для резерва"},
      {"reserve complete", [](Settings& s) { s.import_marketplace = true; s.reserve_partner_id = 1; s.reserve_user_id = 2; }, "ok"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row keeps one row's change from leaking into the next.
    Settings s = complete();
    c.change(s);
    EXPECT_EQ(outcome(s.validate_connection()), c.expected) << c.name;
  }
}

TEST(SettingsChecks, LinksBoundaries) {
  const char* refused = "Укажите однозначное сопоставление ID товаров, productId и skuId";
  struct Case {
    const char* name;
    config::Mapping mapping;
    const char* expected;
  };
  // Each entry maps a good ID to a product ID, a SKU ID and a label. Product IDs must be unique
  // among themselves and SKU IDs among themselves, but the two sets aren't compared with each
  // other, so {1, 2} and {2, 1} pass together. Zero is refused in all three places.
  const Case cases[] = {
      {"distinct", {{1, {1, 2, {}}}, {2, {2, 1, {}}}}, "ok"},  // a product ID may equal another's SKU
      {"same sku", {{1, {1, 5, {}}}, {2, {2, 5, {}}}}, refused},
      {"same product", {{1, {5, 1, {}}}, {2, {5, 2, {}}}}, refused},
      {"good 0", {{0, {1, 2, {}}}}, refused},
      {"product 0", {{1, {0, 2, {}}}}, refused},
      {"sku 0", {{1, {1, 0, {}}}}, refused},
  };
  for (const auto& c : cases) {
    Settings s;
    s.mapping = c.mapping;
    EXPECT_EQ(outcome(s.validate_links()), c.expected) << c.name;
  }

  Settings many;
  // All IDs are distinct and above zero, so the number of entries is the only thing that can
  // refuse the map: 20,000 pass and one more doesn't.
  for (std::int32_t id = 1; id <= 20'000; ++id) {
    many.mapping[id] = {static_cast<std::uint64_t>(id), static_cast<std::uint64_t>(id), {}};
  }
  EXPECT_EQ(outcome(many.validate_links()), "ok");
  many.mapping[20'001] = {20'001, 20'001, {}};
  EXPECT_EQ(outcome(many.validate_links()), refused);
}

TEST(SettingsKeys, DigestsFollowTheByteRules) {
  EXPECT_EQ(common::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  using namespace std::string_literals;
  Settings defaults;
  // Every field ends with a zero byte, so an empty field shows up as two zeros in a row. The
  // literals are split after \0 wherever a digit follows: written as "\01433", the escape would
  // swallow digits and become \014 followed by "33". The s suffix applies to the joined literal
  // and keeps the zeros that a C string would stop at.
  EXPECT_EQ(defaults.catalog_key(),
            common::sha256_hex("ambrova\0localhost\0" "1433\0\0" "0\0" "0\0"s));

  Settings s = complete();
  s.source_object = -7;
  // The largest 64-bit value must be hashed as an unsigned decimal; a signed conversion would turn
  // it into -1.
  s.cabinet_id = 18'446'744'073'709'551'615u;
  EXPECT_EQ(s.scope(), common::sha256_hex("sql.local\0" "1433\0Shop\0SHOP\0-7\0"
                                          "18446744073709551615\0" "20\0" "30\0"s));
  // SHA-256 gives 32 bytes, written as 64 hex digits.
  EXPECT_EQ(s.scope().size(), 64u);

  Settings other = s;
  // The warehouse and the source code take part in scope but not in catalog_key, so changing
  // either gives a new scope within the same catalog.
  other.warehouse_id = 31;
  EXPECT_NE(other.scope(), s.scope());
  EXPECT_EQ(other.catalog_key(), s.catalog_key());
  other = s;
  other.source_code = "SHOP2";
  EXPECT_NE(other.scope(), s.scope());
  EXPECT_EQ(other.catalog_key(), s.catalog_key());
}

TEST(SettingsKeys, SameConnection) {
  const Settings base = complete();
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    bool same;
  };
  // Organization and warehouse may differ within one connection, but the cabinet may not. Database
  // names are compared byte by byte, so "Shop" and "shop" count as different even though a server
  // might treat them alike.
  const Case cases[] = {
      {"organization", [](Settings& s) { s.organization_id = 99; }, true},
      {"warehouse", [](Settings& s) { s.warehouse_id = 99; }, true},
      {"CA file", [](Settings& s) { s.sql_ca_file = "/ca.pem"; }, false},
      {"database case", [](Settings& s) { s.sql_db = "shop"; }, false},
      {"user", [](Settings& s) { s.sql_user = "other"; }, false},
      {"cabinet", [](Settings& s) { s.cabinet_id = 11; }, false},
  };
  for (const auto& c : cases) {
    Settings s = base;
    c.change(s);
    EXPECT_EQ(base.same_connection(s), c.same) << c.name;
  }
}

TEST(SettingsKeys, PasswordEntryNeedsAReachableStore) {
  fakes::MemorySecretStore store;
  auto entry = Settings::password_entry(store);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->service(), "ru.tarvik.ambrova");
  EXPECT_EQ(entry->account(), "sql-password");
  // The failure must already appear when the entry is requested, before any password is read or
  // written.
  store.unreachable = true;
  auto refused = Settings::password_entry(store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Хранилище пароля SQL недоступно");
}

}  // namespace
