// Column types through the driver, and the readers on rows made in memory.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "products/products.hpp"
#include "support/sql_fixture.hpp"

namespace {

using ambrova::SqlDateTime;
using ambrova::SqlNull;
using ambrova::SqlRow;
using ambrova::SqlType;
using ambrova::SqlValue;
using fakes::TdsColumn;
using fakes::TdsDate;
using fakes::TdsType;

class ColumnTypes : public ambrova_test::SqlTest {};

TEST_F(ColumnTypes, EveryReadTypeAndNullArrive) {
  constexpr const char* statement = "SELECT every type";
  fakes::TdsResultSet set;
  set.columns = {
      {"i", TdsType::Int},          {"b", TdsType::BigInt},      {"f", TdsType::Float},
      {"r", TdsType::Real},         {"d", TdsType::Decimal, 10, 2}, {"m", TdsType::Money},
      {"bit", TdsType::Bit},        {"nv", TdsType::NVarChar},   {"v", TdsType::VarChar},
      {"nc", TdsType::NChar, 18, 0, 5}, {"c", TdsType::Char, 18, 0, 4},
      {"dt", TdsType::DateTime},    {"dt2", TdsType::DateTime2}, {"day", TdsType::Date},
      {"v1252", TdsType::VarChar, 18, 0, 0, 1252}, {"nvmax", TdsType::NVarChar, 18, 0, -1},
  };
  const std::string long_text(9000, 'z');
  set.rows.push_back({std::int64_t{-42}, std::int64_t{9007199254740993}, 1.5, 0.25,
                      std::string("-12.34"), std::string("1234.5678"), true,
                      std::string("Привет, мир"), std::string("Кириллица"), std::string("ab"),
                      std::string("Я"), TdsDate{2024, 2, 29, 13, 45, 30, 500'000'000},
                      TdsDate{2024, 3, 1, 1, 2, 3, 123'456'700}, TdsDate{1999, 12, 31},
                      std::string("café"), long_text + "ё"});
  set.rows.emplace_back(set.columns.size(), fakes::TdsValue{});
  auto& server = start();
  server.on(statement, fakes::TdsAnswer::rows(set));
  auto client = ambrova::connect(settings(), password(), helpers_, ambrova_test::far_deadline());
  ASSERT_TRUE(client) << client.error().message;
  auto rows = ambrova::run_query(*client, statement, {}, ambrova_test::far_deadline());
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  const SqlRow& row = (*rows)[0];
  const std::vector<std::pair<SqlType, SqlValue>> expected = {
      {SqlType::Int, std::int32_t{-42}},
      {SqlType::BigInt, std::int64_t{9007199254740993}},
      {SqlType::Float, 1.5},
      {SqlType::Real, 0.25},
      {SqlType::Decimal, -12.34},
      {SqlType::Money, 1234.5678},
      {SqlType::Bit, true},
      {SqlType::NVarChar, std::string("Привет, мир")},
      {SqlType::VarChar, std::string("Кириллица")},
      {SqlType::NChar, std::string("ab   ")},
      {SqlType::Char, std::string("Я   ")},
      {SqlType::DateTime, SqlDateTime{2024, 2, 29, 13, 45, 30, 500'000'000}},
      {SqlType::DateTime2, SqlDateTime{2024, 3, 1, 1, 2, 3, 123'456'700}},
      {SqlType::Date, SqlDateTime{1999, 12, 31, 0, 0, 0, 0}},
      {SqlType::VarChar, std::string("café")},
      {SqlType::NVarChar, long_text + "ё"},
  };
  ASSERT_EQ(row.columns().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& name = set.columns[i].name;
    EXPECT_EQ(row.columns()[i].name, name);
    EXPECT_EQ(row.columns()[i].type, expected[i].first) << name;
    EXPECT_EQ(row.values()[i], expected[i].second) << name;
    EXPECT_EQ(*(*rows)[1].find(name), SqlValue{SqlNull{}}) << name;
  }
}

// ---- Readers on rows made in memory -----------------------------------------

SqlRow make_row(std::vector<std::pair<std::string, SqlValue>> cells) {
  std::vector<ambrova::SqlColumn> columns;
  std::vector<SqlValue> values;
  for (auto& [name, value] : cells) {
    columns.push_back({name, SqlType::Other});
    values.push_back(std::move(value));
  }
  return SqlRow(std::make_shared<const std::vector<ambrova::SqlColumn>>(std::move(columns)),
                std::move(values));
}

const SqlRow kRow = make_row({
    {"Int", std::int32_t{-7}},       {"Big", std::int64_t{7}},      {"Null", SqlNull{}},
    {"Text", std::string("  a b ")}, {"Blank", std::string(" \u00a0")}, {"Real", 1.0},
    {"Flag", true},                  {"When", SqlDateTime{2024, 1, 1}}, {"Odd", ambrova::SqlUnread{}},
});

std::string required(std::string_view column) {
  return fmt::format("Поле {} в базе Ambrova не заполнено или несовместимо", column);
}
std::string incompatible(std::string_view column) {
  return fmt::format("Поле {} в базе Ambrova несовместимо", column);
}

TEST(Readers, RequiredTextKeepsSpacesAndRefusesTheRest) {
  EXPECT_EQ(ambrova::required_text(kRow, "Text"), "  a b ");
  EXPECT_EQ(ambrova::required_text(kRow, "Blank"), " \u00a0");
  for (const char* column : {"Missing", "Null", "Int", "Real", "Flag", "When", "Odd", "text"}) {
    auto text = ambrova::required_text(kRow, column);
    ASSERT_FALSE(text) << column;
    EXPECT_EQ(text.error().message, required(column));
  }
}

TEST(Readers, RequiredI32TakesOnlyInt) {
  EXPECT_EQ(ambrova::required_i32(kRow, "Int"), -7);
  for (const char* column : {"Missing", "Null", "Big", "Text", "Real", "Flag", "Odd"}) {
    auto number = ambrova::required_i32(kRow, column);
    ASSERT_FALSE(number) << column;
    EXPECT_EQ(number.error().message, required(column));
  }
}

TEST(Readers, OptionalTextTrimsAndTakesNull) {
  EXPECT_EQ(ambrova::optional_text(kRow, "Text"), "a b");
  EXPECT_EQ(ambrova::optional_text(kRow, "Blank"), "");
  EXPECT_EQ(ambrova::optional_text(kRow, "Null"), "");
  for (const char* column : {"Missing", "Int", "Big", "Real", "Flag", "When", "Odd"}) {
    auto text = ambrova::optional_text(kRow, column);
    ASSERT_FALSE(text) << column;
    EXPECT_EQ(text.error().message, incompatible(column));
  }
}

TEST(Readers, ObjectEntryLabelsBlankNamesByNumber) {
  struct Case {
    SqlValue name;
    std::string label;
  };
  for (const Case& c : {Case{SqlNull{}, "№7"}, Case{std::string("  "), "№7"},
                        Case{std::string(" Склад 1 "), "Склад 1"}}) {
    auto entry = ambrova::object_entry(make_row({{"ID", std::int32_t{7}}, {"Name", c.name}}));
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (ambrova::ObjectEntry{c.label, 7}));
  }
  auto bad_id = ambrova::object_entry(make_row({{"ID", std::int64_t{7}}, {"Name", SqlNull{}}}));
  EXPECT_EQ(bad_id.error().message, required("ID"));
  auto bad_name = ambrova::object_entry(make_row({{"ID", std::int32_t{7}}, {"Name", 1.0}}));
  EXPECT_EQ(bad_name.error().message, incompatible("Name"));
}

TEST(Readers, DatabaseNameIsCopiedUnchanged) {
  EXPECT_EQ(ambrova::database_name(make_row({{"name", std::string(" Ambrova ")}})), " Ambrova ");
  EXPECT_EQ(ambrova::database_name(make_row({{"Name", std::string("x")}})).error().message,
            required("name"));
}

TEST(Readers, BarcodesKeepEmptyOnesUntilDropped) {
  auto row = make_row({{"BarCode1", SqlNull{}}, {"BarCode2", std::string("")},
                       {"BarCode3", std::string(" 46 ")}});
  auto codes = ambrova::barcodes(row);
  ASSERT_TRUE(codes);
  EXPECT_EQ(*codes, (std::vector<std::string>{"", "", "46"}));
  products::drop_empty(*codes);
  EXPECT_EQ(*codes, (std::vector<std::string>{"46"}));
  auto bad = ambrova::barcodes(make_row({{"BarCode1", std::int32_t{1}}, {"BarCode2", 2.0}}));
  EXPECT_EQ(bad.error().message, incompatible("BarCode1"));
}

TEST(MappingXml, WritesEachIdInTheSetOrder) {
  EXPECT_EQ(ambrova::mapping_xml(std::set<std::int32_t>{}), "<m></m>");
  EXPECT_EQ(ambrova::mapping_xml(std::set<std::int32_t>{5}), "<m><i>5</i></m>");
  EXPECT_EQ(ambrova::mapping_xml(std::set<std::int32_t>{12, -5, INT32_MIN}),
            "<m><i>-2147483648</i><i>-5</i><i>12</i></m>");
}

}  // namespace
