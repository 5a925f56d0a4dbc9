// The goods catalog read from the fake server in keyset pages.

#include <gtest/gtest.h>

#include "fakes/goods_catalog.hpp"
#include "fakes/memory_secret_store.hpp"
#include "support/sql_fixture.hpp"

namespace {

using fakes::TdsAnswer;
using fakes::TdsColumn;
using fakes::TdsResultSet;
using fakes::TdsType;
using fakes::TdsValue;
using fakes::catalog_columns;
using fakes::catalog_page_statement;
using fakes::serve_catalog;

// IDs go up in steps of 3, so the last ID of a page differs from the count of rows read: 2,000
// goods end at ID 6000. A reader that paged by count would send the wrong parameter. The second
// barcode is NULL and the third empty, which leaves one barcode per good.
std::vector<fakes::CatalogRow> goods(std::int64_t count) {
  std::vector<fakes::CatalogRow> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (std::int64_t id = 1; id <= count; ++id) {
    rows.push_back({id * 3, std::string("Товар ") + std::to_string(id), std::string("C"),
                    std::string("46") + std::to_string(id), TdsValue{}, std::string("")});
  }
  return rows;
}

// The fixture adds a store that already holds the password. The read() without arguments takes
// settings() of the last started fake, so start() has to come before it.
class Catalog : public ambrova_test::SqlTest {
 protected:
  Catalog() {
    store_.put(config::secret_service, config::sql_password_account, "secret");
  }
  common::Result<std::vector<ambrova::Good>> read() {
    return ambrova::read_catalog(settings(), store_, helpers_, ambrova_test::far_deadline());
  }
  common::Result<std::vector<ambrova::Good>> read(const config::Settings& s) {
    return ambrova::read_catalog(s, store_, helpers_, ambrova_test::far_deadline());
  }
  fakes::MemorySecretStore store_;
};

TEST_F(Catalog, PagesFollowTheLastIdUpToTheLimit) {
  struct Case {
    std::int64_t count;
    std::size_t statements;
  };
  // A full page cannot tell that it was the last, so one more statement follows it: 2,000 goods
  // take 2 statements, and 100,000 take 50 full pages plus an empty 51st. An empty catalog ends
  // with its first page.
  for (const Case& c : {Case{0, 1}, Case{2'000, 2}, Case{100'000, 51}}) {
    auto& server = start();
    serve_catalog(server, goods(c.count));
    auto result = read();
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->size(), static_cast<std::size_t>(c.count));
    const auto calls = server.calls();
    ASSERT_EQ(calls.size(), c.statements) << c.count;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].statement, catalog_page_statement());
      EXPECT_EQ(calls[i].declarations, "@P1 int,@P2 int");
      // The first parameter is the last ID of the page before, and 0 for the first page. For i = 1
      // that is 1 * 2'000 * 3 = 6000, the ID of good number 2,000.
      EXPECT_EQ(std::get<std::int32_t>(calls[i].params.at(0).value),
                static_cast<std::int32_t>(i * 2'000 * 3));
      EXPECT_EQ(std::get<std::int32_t>(calls[i].params.at(1).value), 2'000);
    }
    if (c.count > 0) {
      EXPECT_EQ(result->back(), (ambrova::Good{static_cast<std::int32_t>(c.count * 3),
                                               "Товар " + std::to_string(c.count), "C",
                                               {"46" + std::to_string(c.count)}}));
    }
  }
}

TEST_F(Catalog, MoreThanTheLimitIsRefused) {
  auto& server = start();
  // Fifty full pages hold exactly the 100,000 allowed, so the one good too many shows up only on
  // the 51st page. That is why the refusal costs as many statements as the largest accepted
  // catalog.
  serve_catalog(server, goods(100'001));
  auto result = read();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "В каталоге Ambrova больше 100 000 товаров");
  EXPECT_EQ(server.calls().size(), 51u);
}

// A page whose statement fails while its rows stream (an overflow in the
// server after some rows) is no page: the read ends with the statement's
// message, however many rows came before the error.
TEST_F(Catalog, AnErrorAfterRowsOfAPageEndsTheRead) {
  // With 1,000 rows the page is shorter than 2,000, so a reader that overlooked the error would
  // take the rows received for a complete last page and report success.
  TdsResultSet page{catalog_columns(), {}};
  for (const auto& row : goods(1'000)) page.rows.push_back({row.id, row.name, row.code, row.bar1, row.bar2, row.bar3});
  for (const std::size_t rows_before_error : {0u, 1u, 2u, 600u}) {
    SCOPED_TRACE(testing::Message() << rows_before_error << " rows before the error");
    auto& server = start();
    server.on(catalog_page_statement(),
              TdsAnswer::fail_after(page, rows_before_error, 8115,
                                    "Arithmetic overflow error converting expression to data type int."));
    auto result = read();
    ASSERT_FALSE(result) << result->size() << " goods";
    EXPECT_EQ(result.error().message, ambrova_test::statement_message);
    // One statement shows that the failed page is neither asked for again nor followed by the next
    // one.
    EXPECT_EQ(server.calls().size(), 1u);
  }
}

TEST_F(Catalog, GoodsAreTrimmedAndEmptyBarcodesDropped) {
  auto& server = start();
  // Good 5 has NULL for name and code, which become empty texts, and keeps only its third barcode,
  // trimmed to "46". Good 9 keeps "1" twice, since equal barcodes are not merged, while its blank
  // third one is trimmed to nothing and dropped.
  serve_catalog(server, {{std::int64_t{5}, TdsValue{}, TdsValue{}, TdsValue{}, std::string(""),
                  std::string(" 46 ")},
                 {std::int64_t{9}, std::string(" Чай "), std::string(" 01 "), std::string("1"),
                  std::string("1"), std::string(" ")}});
  auto result = read();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, (std::vector<ambrova::Good>{{5, "", "", {"46"}}, {9, "Чай", "01", {"1", "1"}}}));
}

TEST_F(Catalog, BadRowsGiveTheirColumnMessage) {
  struct Case {
    std::vector<TdsColumn> columns;
    std::vector<TdsValue> row;
    std::string message;
  };
  // Each bad layout is the valid one with a single change: Name as a number, ID as a 64-bit
  // integer, or Code left out. The row without Code therefore has five values. A BigInt ID is
  // refused even when its value is 1, so the column's type counts and not only the value.
  auto columns = catalog_columns();
  auto int_name = columns;
  int_name[1].type = TdsType::Int;
  auto big_id = columns;
  big_id[0].type = TdsType::BigInt;
  auto no_code = columns;
  no_code.erase(no_code.begin() + 2);
  const std::vector<Case> cases = {
      {columns, {TdsValue{}, TdsValue{}, TdsValue{}, TdsValue{}, TdsValue{}, TdsValue{}},
       "Поле ID в базе Ambrova не заполнено или несовместимо"},
      {big_id, {std::int64_t{1}, TdsValue{}, TdsValue{}, TdsValue{}, TdsValue{}, TdsValue{}},
       "Поле ID в базе Ambrova не заполнено или несовместимо"},
      {int_name, {std::int64_t{1}, std::int64_t{2}, TdsValue{}, TdsValue{}, TdsValue{}, TdsValue{}},
       "Поле Name в базе Ambrova несовместимо"},
      {no_code, {std::int64_t{1}, TdsValue{}, TdsValue{}, TdsValue{}, TdsValue{}},
       "Поле Code в базе Ambrova несовместимо"},
  };
  for (const auto& c : cases) {
    auto& server = start();
    server.on(catalog_page_statement(), TdsAnswer::rows(TdsResultSet{c.columns, {c.row}}));
    auto result = read();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST_F(Catalog, SettingsAndPasswordAreCheckedBeforeAnyConnection) {
  auto& server = start();
  serve_catalog(server, goods(1));
  struct Case {
    std::function<void(config::Settings&, fakes::MemorySecretStore&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](auto& s, auto&) { s.sql_user = "  "; }, "Заполните подключение SQL"},
      {[](auto& s, auto&) { s.sql_host = "a b"; }, "Заполните подключение SQL"},
      {[](auto& s, auto&) { s.sql_db = " \t"; }, "Укажите имя базы данных"},
      {[](auto&, auto& store) { store.unreachable = true; }, "Хранилище пароля SQL недоступно"},
      {[](auto&, auto& store) { store.remove(config::secret_service, config::sql_password_account); },
       "Сохраните пароль подключения SQL"},
      {[](auto&, auto& store) { store.fail_reads = true; }, "Сохраните пароль подключения SQL"},
  };
  for (const auto& c : cases) {
    auto s = settings();
    // Each case changes its store, so it gets a new one; a removed password or a failing read
    // would otherwise carry over to the cases after it.
    fakes::MemorySecretStore store;
    store.put(config::secret_service, config::sql_password_account, "secret");
    c.arrange(s, store);
    auto result = ambrova::read_catalog(s, store, helpers_, ambrova_test::far_deadline());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
  }
  // One fake serves the whole table, so a connection made by any of the cases would show here.
  EXPECT_EQ(server.connections(), 0);
  auto s = settings();
  // These settings pass every check above, and only the connect itself can fail. The different
  // message tells the two stages apart.
  s.sql_port = 1;
  auto refused = read(s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, ambrova_test::connect_message);
}

}  // namespace
