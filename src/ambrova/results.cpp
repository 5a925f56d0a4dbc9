// Columns, values and the draining of later results.

#include "ambrova/results.hpp"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "ambrova/wide_text.hpp"

namespace ambrova {

namespace {

std::unexpected<common::Error> statement_failed() {
  return common::fail("Запрос чтения Ambrova не выполнен. Проверьте схему базы и права SELECT");
}

using Columns = std::shared_ptr<const std::vector<SqlColumn>>;

std::optional<std::string> column_text_attribute(SQLHSTMT statement, SQLUSMALLINT number,
                                                 SQLUSMALLINT field) {
  std::array<SQLCHAR, 256> buffer{};
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLColAttribute(statement, number, field, buffer.data(),
                                       static_cast<SQLSMALLINT>(buffer.size()), &length, nullptr);
  if (!succeeded(rc)) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(buffer.data()));
}

std::optional<Columns> describe_columns(SQLHSTMT statement, SQLSMALLINT count) {
  std::vector<SqlColumn> columns;
  columns.reserve(static_cast<std::size_t>(count));
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    const auto number = static_cast<SQLUSMALLINT>(i);
    auto name = column_text_attribute(statement, number, SQL_DESC_NAME);
    auto type = column_text_attribute(statement, number, SQL_DESC_TYPE_NAME);
    if (!name || !type) return std::nullopt;
    columns.push_back(SqlColumn{std::move(*name), type_of(*type)});
  }
  return std::make_shared<const std::vector<SqlColumn>>(std::move(columns));
}

template <class T>
std::optional<SqlValue> fixed_value(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT c_type) {
  T value{};
  SQLLEN indicator = 0;
  const SQLRETURN rc = SQLGetData(statement, number, c_type, &value, sizeof(value), &indicator);
  if (!succeeded(rc)) return std::nullopt;
  if (indicator == SQL_NULL_DATA) return SqlValue{SqlNull{}};
  return SqlValue{value};
}

// A text column in pieces: the driver says by SQLSTATE 01004 that more follows.
std::optional<SqlValue> text_value(SQLHSTMT statement, SQLUSMALLINT number) {
  std::array<char16_t, 4096> buffer;  // filled by the driver
  std::u16string text;
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(statement, number, SQL_C_WCHAR, buffer.data(),
                                    sizeof(buffer), &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!succeeded(rc)) return std::nullopt;
    if (indicator == SQL_NULL_DATA) return SqlValue{SqlNull{}};
    const bool whole = rc == SQL_SUCCESS && indicator != SQL_NO_TOTAL;
    const std::size_t units = whole ? static_cast<std::size_t>(indicator) / sizeof(char16_t)
                                    : buffer.size() - 1;
    text.append(buffer.data(), std::min(units, buffer.size() - 1));
    if (whole) break;
  }
  return SqlValue{utf16_to_utf8(text)};
}

std::optional<SqlValue> date_value(SQLHSTMT statement, SQLUSMALLINT number) {
  SQL_TIMESTAMP_STRUCT value{};
  SQLLEN indicator = 0;
  const SQLRETURN rc =
      SQLGetData(statement, number, SQL_C_TYPE_TIMESTAMP, &value, sizeof(value), &indicator);
  if (!succeeded(rc)) return std::nullopt;
  if (indicator == SQL_NULL_DATA) return SqlValue{SqlNull{}};
  return SqlValue{SqlDateTime{value.year, value.month, value.day, value.hour, value.minute,
                              value.second, static_cast<std::int32_t>(value.fraction)}};
}

std::optional<SqlValue> bit_value(SQLHSTMT statement, SQLUSMALLINT number) {
  unsigned char value = 0;
  SQLLEN indicator = 0;
  const SQLRETURN rc = SQLGetData(statement, number, SQL_C_BIT, &value, sizeof(value), &indicator);
  if (!succeeded(rc)) return std::nullopt;
  if (indicator == SQL_NULL_DATA) return SqlValue{SqlNull{}};
  return SqlValue{value != 0};
}

std::optional<SqlValue> read_value(SQLHSTMT statement, SQLUSMALLINT number, SqlType type) {
  switch (type) {
    case SqlType::Int: return fixed_value<std::int32_t>(statement, number, SQL_C_SLONG);
    case SqlType::BigInt: return fixed_value<std::int64_t>(statement, number, SQL_C_SBIGINT);
    case SqlType::Float:
    case SqlType::Real:
    case SqlType::Decimal:
    case SqlType::Money: return fixed_value<double>(statement, number, SQL_C_DOUBLE);
    case SqlType::Bit: return bit_value(statement, number);
    case SqlType::NVarChar:
    case SqlType::VarChar:
    case SqlType::NChar:
    case SqlType::Char: return text_value(statement, number);
    case SqlType::DateTime:
    case SqlType::DateTime2:
    case SqlType::Date: return date_value(statement, number);
    case SqlType::Other: return SqlValue{SqlUnread{}};
  }
  return std::nullopt;
}

std::optional<SqlRow> read_row(SQLHSTMT statement, const Columns& columns) {
  std::vector<SqlValue> values;
  values.reserve(columns->size());
  for (std::size_t i = 0; i < columns->size(); ++i) {
    auto value = read_value(statement, static_cast<SQLUSMALLINT>(i + 1), (*columns)[i].type);
    if (!value) return std::nullopt;
    values.push_back(std::move(*value));
  }
  return SqlRow(columns, std::move(values));
}

// Moves to the first result that has columns; false on an error, and
// `count` 0 when the answer ended without one.
bool find_result_set(SQLHSTMT statement, SQLSMALLINT& count) {
  for (;;) {
    if (!succeeded(SQLNumResultCols(statement, &count))) return false;
    if (count > 0) return true;
    const SQLRETURN rc = SQLMoreResults(statement);
    if (rc == SQL_NO_DATA) return true;
    if (!succeeded(rc)) return false;
  }
}

bool drain(SQLHSTMT statement) {
  for (;;) {
    const SQLRETURN rc = SQLMoreResults(statement);
    if (rc == SQL_NO_DATA) return true;
    if (!succeeded(rc)) return false;
  }
}

}  // namespace

SqlType type_of(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, SqlType>, 15> names{{
      {"int", SqlType::Int}, {"bigint", SqlType::BigInt}, {"float", SqlType::Float},
      {"real", SqlType::Real}, {"decimal", SqlType::Decimal}, {"numeric", SqlType::Decimal},
      {"money", SqlType::Money}, {"bit", SqlType::Bit}, {"nvarchar", SqlType::NVarChar},
      {"varchar", SqlType::VarChar}, {"nchar", SqlType::NChar}, {"char", SqlType::Char},
      {"datetime", SqlType::DateTime}, {"datetime2", SqlType::DateTime2}, {"date", SqlType::Date},
  }};
  for (const auto& [text, type] : names) {
    if (text == name) return type;
  }
  return SqlType::Other;
}

common::Result<std::vector<SqlRow>> read_first_result(const OdbcHandle& handle) {
  SQLHSTMT statement = handle.get();
  SQLSMALLINT count = 0;
  if (!find_result_set(statement, count)) return statement_failed();
  std::vector<SqlRow> rows;
  if (count == 0) return rows;
  auto columns = describe_columns(statement, count);
  if (!columns) return statement_failed();
  for (;;) {
    const SQLRETURN rc = SQLFetch(statement);
    if (rc == SQL_NO_DATA) break;
    if (!succeeded(rc)) return statement_failed();
    auto row = read_row(statement, *columns);
    if (!row) return statement_failed();
    rows.push_back(std::move(*row));
  }
  if (!drain(statement)) return statement_failed();
  return rows;
}

}  // namespace ambrova
