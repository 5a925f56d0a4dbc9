// Column types through the driver, and the readers on rows made in memory.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "ambrova/wide_text.hpp"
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

// Checks how server data becomes C++ values, at two levels. The fixture scripts a fake server with
// a result set and reads it back through the driver, so types, NULLs, padding and block fetches
// are covered end to end. The other tests need no server: they convert UTF-16 text, write ids as
// XML, or build a row in memory and pass it to the readers, which give a value or an error naming
// the column.
class ColumnTypes : public ambrova_test::SqlTest {
 protected:
  // The set as the fake server answers the statement, read through the driver.
  common::Result<ambrova::SqlRows> served(const char* statement, const fakes::TdsResultSet& set) {
    // The fake finds its answer by the statement text, so the same text has to go to run_query
    // below.
    start().on(statement, fakes::TdsAnswer::rows(set));
    auto client = ambrova::connect(settings(), password(), helpers_, ambrova_test::far_deadline());
    // Passed on in the function's own result type, so a failed connect shows up in the caller's
    // ASSERT with its message.
    if (!client) return std::unexpected(client.error());
    return ambrova::run_query(*client, statement, {}, ambrova_test::far_deadline());
  }
};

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
  // 9000 characters are more than the 4000 a sized nvarchar can hold, so this value needs the max
  // column. The ё appended to it below shows that the tail is neither cut nor misread.
  const std::string long_text(9000, 'z');
  // 9007199254740993 is 2^53 + 1, which a double cannot hold: a BigInt read through floating point
  // would arrive as 9007199254740992.
  set.rows.push_back({std::int64_t{-42}, std::int64_t{9007199254740993}, 1.5, 0.25,
                      std::string("-12.34"), std::string("1234.5678"), true,
                      std::string("Привет, мир"), std::string("Кириллица"), std::string("ab"),
                      std::string("Я"), TdsDate{2024, 2, 29, 13, 45, 30, 500'000'000},
                      TdsDate{2024, 3, 1, 1, 2, 3, 123'456'700}, TdsDate{1999, 12, 31},
                      std::string("café"), long_text + "ё"});
  // A second row of default values, one for each column, which the fake sends as NULL.
  set.rows.emplace_back(set.columns.size(), fakes::TdsValue{});
  auto rows = served(statement, set);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  const SqlRow& row = (*rows)[0];
  // Fixed-size texts come back padded to their declared length in characters, not in UTF-8 bytes:
  // "Я" in a Char of 4 gains three spaces. Decimal, Money and Real all arrive as double, and a
  // Date has a zero time of day.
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
    // Variant equality also compares which alternative is held, so an int64 of -42 would not pass
    // for the expected int32.
    EXPECT_EQ(row.values()[i], expected[i].second) << name;
    EXPECT_EQ(*(*rows)[1].find(name), SqlValue{SqlNull{}}) << name;
  }
}

// Columns of a declared size are fetched many rows per driver call into
// bound buffers: rows across block edges, NULL in every column, texts that
// fill their column and surrogate pairs arrive as they do cell by cell.
TEST_F(ColumnTypes, BoundedColumnsArriveIntactAcrossBlocks) {
  constexpr const char* statement = "SELECT many rows";
  // 1234 is 2 × 617, so with a block of a round size such as 100 or 256 rows the last block is
  // only partly filled.
  constexpr int count = 1'234;
  fakes::TdsResultSet set;
  set.columns = {
      {"i", TdsType::Int},           {"b", TdsType::BigInt},
      {"f", TdsType::Float},         {"d", TdsType::Decimal, 10, 2},
      {"bit", TdsType::Bit},         {"nv", TdsType::NVarChar, 18, 0, 12},
      {"v", TdsType::VarChar, 18, 0, 12}, {"nc", TdsType::NChar, 18, 0, 3},
      {"dt2", TdsType::DateTime2},   {"day", TdsType::Date},
  };
  // The last two texts have exactly the 12 characters the columns are declared with, and the ё one
  // needs 24 bytes in UTF-8. Each 🍞 is a surrogate pair, two UTF-16 units. The empty text has to
  // stay distinct from NULL.
  const std::vector<std::string> texts = {"", "Ж", "молоко 3,2%", "🍞 хлеб 🍞", "abcdefghijkl",
                                          "ёёёёёёёёёёёё"};
  std::vector<std::vector<SqlValue>> expected;
  for (int n = 0; n < count; ++n) {
    const std::string& text = texts[static_cast<std::size_t>(n) % texts.size()];
    const std::string cyrillic = n % 2 == 0 ? "Кириллица" : "";
    // Values follow from n, so a row that lands in the wrong place is noticed. The Int runs from
    // -600 to 633, the BigInt is beyond 32 signed bits from n = 1 on, and the day stays at 28 or
    // below so that it exists in every month.
    std::vector<fakes::TdsValue> row = {
        std::int64_t{n - 600}, std::int64_t{n} * 4'000'000'000, n / 8.0,
        std::string(fmt::format("{}.{:02}", n, n % 100)), n % 3 == 0, text, cyrillic,
        std::string(n % 2 == 0 ? "ab" : "Я"), TdsDate{2000 + n % 30, 1 + n % 12, 1 + n % 28, n % 24, n % 60, n % 60, (n % 10) * 100'000'000},
        TdsDate{1990 + n % 40, 12, 31}};
    // The same row as the client should give it: the decimal text "105.05" of n = 105 becomes 105
    // + 5 / 100.0, and the NChar of 3 is padded with spaces.
    std::vector<SqlValue> values = {
        std::int32_t{n - 600}, std::int64_t{n} * 4'000'000'000, n / 8.0,
        n + (n % 100) / 100.0, n % 3 == 0, text, cyrillic,
        std::string(n % 2 == 0 ? "ab " : "Я  "),
        SqlDateTime{2000 + n % 30, 1 + n % 12, 1 + n % 28, n % 24, n % 60, n % 60, (n % 10) * 100'000'000},
        SqlDateTime{1990 + n % 40, 12, 31, 0, 0, 0, 0}};
    // Each column is NULL in some rows, in turn.
    const auto null_column = static_cast<std::size_t>(n / 3) % (set.columns.size() + 1);
    // One row in three may get a NULL. With ten columns the index runs from 0 to 10, and 10 means
    // none: n = 1 clears column 0, n = 4 column 1, n = 31 nothing, and n = 34 starts again at
    // column 0.
    if (n % 3 == 1 && null_column < set.columns.size()) {
      row[null_column] = fakes::TdsValue{};
      values[null_column] = SqlNull{};
    }
    set.rows.push_back(std::move(row));
    expected.push_back(std::move(values));
  }
  auto rows = served(statement, set);
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), expected.size());
  for (std::size_t n = 0; n < expected.size(); ++n) {
    ASSERT_EQ((*rows)[n].values().size(), expected[n].size()) << n;
    for (std::size_t c = 0; c < expected[n].size(); ++c) {
      const auto& name = set.columns[c].name;
      // Doubles get a tolerance because the sum that makes the expected decimal may differ in its
      // last bits from the parsed text. A NULL in such a column holds SqlNull and takes the exact
      // comparison instead.
      if (const auto* real = std::get_if<double>(&expected[n][c])) {
        ASSERT_NEAR(std::get<double>(*(*rows)[n].find(name)), *real, 1e-9) << n << " " << name;
      } else {
        ASSERT_EQ(*(*rows)[n].find(name), expected[n][c]) << n << " " << name;
      }
    }
  }
}

TEST(WideText, ServerTextBecomesUtf8WithLoneSurrogatesReplaced) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  };
  // Each unpaired surrogate becomes one U+FFFD and its neighbours stay. A low unit before a high
  // one is no pair, so DC00 D800 gives two replacements, while U+FFFF is an ordinary code point
  // and passes through.
  const std::vector<Case> cases = {
      {u"", ""},
      {u"abc", "abc"},
      {u"Привет", "Привет"},
      {u"\u20AC\uFFFF", "\u20AC\uFFFF"},
      {u"🍞x🍞", "🍞x🍞"},
      {std::u16string(u"a") + char16_t{0xD800} + u"b", "a\uFFFDb"},
      {std::u16string(u"a") + char16_t{0xDC00}, "a\uFFFD"},
      {std::u16string(1, char16_t{0xD83C}), "\uFFFD"},
      {std::u16string{char16_t{0xDC00}, char16_t{0xD800}}, "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    const std::string out = ambrova::utf16_to_utf8(c.utf16);
    EXPECT_EQ(out, c.utf8) << c.utf8;
    EXPECT_EQ(out.size(), c.utf8.size()) << c.utf8;
  }
}

// ---- Readers on rows made in memory -----------------------------------------

SqlRow make_row(std::vector<std::pair<std::string, SqlValue>> cells) {
  // Every column is declared as Other, so the reader tests depend on the value a cell holds and
  // not on a declared type.
  std::vector<ambrova::SqlColumn> columns;
  std::vector<SqlValue> values;
  for (auto& [name, value] : cells) {
    columns.push_back({name, SqlType::Other});
    values.push_back(std::move(value));
  }
  return SqlRow(std::make_shared<const std::vector<ambrova::SqlColumn>>(std::move(columns)),
                std::move(values));
}

// One cell for each kind of value. Blank holds a space and a no-break space, which tells Unicode
// trimming from ASCII trimming.
const SqlRow kRow = make_row({
    {"Int", std::int32_t{-7}},       {"Big", std::int64_t{7}},      {"Null", SqlNull{}},
    {"Text", std::string("  a b ")}, {"Blank", std::string(" \u00a0")}, {"Real", 1.0},
    {"Flag", true},                  {"When", SqlDateTime{2024, 1, 1}}, {"Odd", ambrova::SqlUnread{}},
});

// The required readers use this one text for a missing column, a NULL and a wrong type alike.
std::string required(std::string_view column) {
  return fmt::format("Поле {} в базе Ambrova не заполнено или несовместимо", column);
}
// The optional reader accepts NULL, so its message does not speak of an unfilled field; a missing
// column gets it too.
std::string incompatible(std::string_view column) {
  return fmt::format("Поле {} в базе Ambrova несовместимо", column);
}

TEST(Readers, RequiredTextKeepsSpacesAndRefusesTheRest) {
  EXPECT_EQ(ambrova::required_text(kRow, "Text"), "  a b ");
  EXPECT_EQ(ambrova::required_text(kRow, "Blank"), " \u00a0");
  // The lowercase "text" is refused although "Text" exists: column names match by exact case.
  for (const char* column : {"Missing", "Null", "Int", "Real", "Flag", "When", "Odd", "text"}) {
    auto text = ambrova::required_text(kRow, column);
    ASSERT_FALSE(text) << column;
    EXPECT_EQ(text.error().message, required(column));
  }
}

TEST(Readers, RequiredI32TakesOnlyInt) {
  EXPECT_EQ(ambrova::required_i32(kRow, "Int"), -7);
  // Big holds 7, which would fit, so it is refused for its type and not for its range.
  for (const char* column : {"Missing", "Null", "Big", "Text", "Real", "Flag", "Odd"}) {
    auto number = ambrova::required_i32(kRow, column);
    ASSERT_FALSE(number) << column;
    EXPECT_EQ(number.error().message, required(column));
  }
}

TEST(Readers, OptionalTextTrimsAndTakesNull) {
  EXPECT_EQ(ambrova::optional_text(kRow, "Text"), "a b");
  // The no-break space is trimmed as well, leaving an empty text.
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
  // NULL and a name of spaces both fall back to the ID, giving "№7"; a real name loses its outer
  // spaces and keeps the inner one.
  for (const Case& c : {Case{SqlNull{}, "№7"}, Case{std::string("  "), "№7"},
                        Case{std::string(" Склад 1 "), "Склад 1"}}) {
    auto entry = ambrova::object_entry(make_row({{"ID", std::int32_t{7}}, {"Name", c.name}}));
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (ambrova::ObjectEntry{c.label, 7}));
  }
  // The ID goes by the required rule and the name by the optional one, hence the two different
  // messages.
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
  // An empty barcode keeps its place, so three columns give three entries until drop_empty removes
  // the blanks from the same vector.
  EXPECT_EQ(*codes, (std::vector<std::string>{"", "", "46"}));
  ambrova::drop_empty(*codes);
  EXPECT_EQ(*codes, (std::vector<std::string>{"46"}));
  // Both columns shown have a wrong type, and the error names the first in order.
  auto bad = ambrova::barcodes(make_row({{"BarCode1", std::int32_t{1}}, {"BarCode2", 2.0}}));
  EXPECT_EQ(bad.error().message, incompatible("BarCode1"));
}

TEST(MappingXml, WritesEachIdInTheSetOrder) {
  EXPECT_EQ(ambrova::mapping_xml(std::set<std::int32_t>{}), "<m></m>");
  EXPECT_EQ(ambrova::mapping_xml(std::set<std::int32_t>{5}), "<m><i>5</i></m>");
  // std::set iterates in ascending order, so 12, -5, INT32_MIN come out reversed. INT32_MIN is the
  // edge case, as its magnitude does not fit in an int32.
  EXPECT_EQ(ambrova::mapping_xml(std::set<std::int32_t>{12, -5, INT32_MIN}),
            "<m><i>-2147483648</i><i>-5</i><i>12</i></m>");
}

}  // namespace
