// Columns, values and the draining of later results.

#include "ambrova/results.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <tuple>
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

// The rows read so far: their values row after row, and how many there are.
struct Table {
  std::vector<SqlValue> values;
  std::size_t rows = 0;
};

bool read_row(SQLHSTMT statement, const Columns& columns, Table& table) {
  for (std::size_t i = 0; i < columns->size(); ++i) {
    auto value = read_value(statement, static_cast<SQLUSMALLINT>(i + 1), (*columns)[i].type);
    if (!value) return false;
    table.values.push_back(std::move(*value));
  }
  ++table.rows;
  return true;
}

bool read_rows_one_by_one(SQLHSTMT statement, const Columns& columns, Table& table) {
  for (;;) {
    const SQLRETURN rc = SQLFetch(statement);
    if (rc == SQL_NO_DATA) return true;
    if (!succeeded_without_error(rc, statement)) return false;
    if (!read_row(statement, columns, table)) return false;
  }
}

// The declared length of a column: characters for the text types.
std::optional<SQLLEN> column_length(SQLHSTMT statement, SQLUSMALLINT number) {
  SQLLEN length = 0;
  const SQLRETURN rc =
      SQLColAttribute(statement, number, SQL_DESC_LENGTH, nullptr, 0, nullptr, &length);
  if (!succeeded(rc)) return std::nullopt;
  return length;
}

// The longest text column bound to a buffer, in characters: the widest
// declared length of a varying or fixed text column of the server (8,000
// bytes of varchar give at most 8,000 UTF-16 units). Longer (MAX) columns
// are read cell by cell.
constexpr SQLLEN longest_bound_text = 8'000;
// Rows fetched by one call, and the bound buffers' size that caps them.
constexpr std::size_t block_rows = 500;
constexpr std::size_t block_bytes = 1 << 20;

// One bound column: a buffer of `width` bytes per row and the row's length or
// NULL indicator, for every row of a block.
struct BoundColumn {
  SQLSMALLINT c_type = 0;
  std::size_t width = 0;
  std::vector<std::byte> data;
  std::vector<SQLLEN> indicators;

  [[nodiscard]] const std::byte* cell(std::size_t row) const { return data.data() + row * width; }
};

// The C type and the bytes per row of a column read in blocks; nothing for a
// column that is read cell by cell, and a width of 0 for one not read at all.
std::optional<std::pair<SQLSMALLINT, std::size_t>> binding_of(SqlType type, SQLLEN length) {
  switch (type) {
    case SqlType::Int: return std::pair{SQLSMALLINT{SQL_C_SLONG}, sizeof(std::int32_t)};
    case SqlType::BigInt: return std::pair{SQLSMALLINT{SQL_C_SBIGINT}, sizeof(std::int64_t)};
    case SqlType::Float:
    case SqlType::Real:
    case SqlType::Decimal:
    case SqlType::Money: return std::pair{SQLSMALLINT{SQL_C_DOUBLE}, sizeof(double)};
    case SqlType::Bit: return std::pair{SQLSMALLINT{SQL_C_BIT}, sizeof(unsigned char)};
    case SqlType::DateTime:
    case SqlType::DateTime2:
    case SqlType::Date:
      return std::pair{SQLSMALLINT{SQL_C_TYPE_TIMESTAMP}, sizeof(SQL_TIMESTAMP_STRUCT)};
    case SqlType::NVarChar:
    case SqlType::VarChar:
    case SqlType::NChar:
    case SqlType::Char:
      if (length <= 0 || length > longest_bound_text) return std::nullopt;
      // Room for the terminating unit the driver always writes.
      return std::pair{SQLSMALLINT{SQL_C_WCHAR},
                       (static_cast<std::size_t>(length) + 1) * sizeof(char16_t)};
    case SqlType::Other: return std::pair{SQLSMALLINT{0}, std::size_t{0}};
  }
  return std::nullopt;
}

template <class T>
T cell_as(const std::byte* cell) {
  T value;
  std::memcpy(&value, cell, sizeof(T));
  return value;
}

// Appends the value of one bound cell, made in place; false when the driver
// cut a text short.
bool append_bound_value(const BoundColumn& column, std::size_t row, std::vector<SqlValue>& values) {
  if (column.width == 0) {
    values.emplace_back(SqlUnread{});
    return true;
  }
  const SQLLEN indicator = column.indicators[row];
  if (indicator == SQL_NULL_DATA) {
    values.emplace_back(SqlNull{});
    return true;
  }
  const std::byte* cell = column.cell(row);
  switch (column.c_type) {
    case SQL_C_SLONG: values.emplace_back(cell_as<std::int32_t>(cell)); return true;
    case SQL_C_SBIGINT: values.emplace_back(cell_as<std::int64_t>(cell)); return true;
    case SQL_C_DOUBLE: values.emplace_back(cell_as<double>(cell)); return true;
    case SQL_C_BIT: values.emplace_back(cell_as<unsigned char>(cell) != 0); return true;
    case SQL_C_TYPE_TIMESTAMP: {
      const auto value = cell_as<SQL_TIMESTAMP_STRUCT>(cell);
      values.emplace_back(SqlDateTime{value.year, value.month, value.day, value.hour, value.minute,
                                      value.second, static_cast<std::int32_t>(value.fraction)});
      return true;
    }
    case SQL_C_WCHAR: {
      const auto room = static_cast<SQLLEN>(column.width - sizeof(char16_t));
      if (indicator < 0 || indicator > room) return false;
      std::u16string_view text(reinterpret_cast<const char16_t*>(cell),
                               static_cast<std::size_t>(indicator) / sizeof(char16_t));
      values.emplace_back(utf16_to_utf8(text));
      return true;
    }
    default: return false;
  }
}

// Room for `more` values: four times what is held, so that a page of a few
// blocks moves its values (texts among them) once or not at all.
void make_room(std::vector<SqlValue>& values, std::size_t more) {
  const std::size_t needed = values.size() + more;
  if (values.capacity() < needed) values.reserve(std::max(needed, values.capacity() * 4));
}

// A result set fetched a block of rows per driver call into bound column
// buffers. Taken only when every column read has a bounded size and the
// driver accepts the row array; the statement's attributes are restored
// when it ends, so that nothing points into the freed buffers.
class RowBlock {
 public:
  RowBlock(const RowBlock&) = delete;
  RowBlock& operator=(const RowBlock&) = delete;
  RowBlock(RowBlock&&) = delete;
  RowBlock& operator=(RowBlock&&) = delete;
  ~RowBlock() {
    SQLFreeStmt(statement_, SQL_UNBIND);
    SQLSetStmtAttr(statement_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(statement_, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttr(statement_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  }

  static std::unique_ptr<RowBlock> bind(SQLHSTMT statement, const Columns& columns) {
    std::vector<std::pair<SQLSMALLINT, std::size_t>> bindings;
    std::size_t row_bytes = 0;
    for (std::size_t i = 0; i < columns->size(); ++i) {
      const auto number = static_cast<SQLUSMALLINT>(i + 1);
      const auto length = column_length(statement, number);
      if (!length) return nullptr;
      const auto binding = binding_of((*columns)[i].type, *length);
      if (!binding) return nullptr;
      bindings.push_back(*binding);
      row_bytes += binding->second + sizeof(SQLLEN);
    }
    const std::size_t rows = std::clamp<std::size_t>(block_bytes / row_bytes, 1, block_rows);
    auto block = std::unique_ptr<RowBlock>(new RowBlock(statement, rows));
    if (!block->attach(bindings)) return nullptr;
    return block;
  }

  // Appends every row of the result set; false on any error of the driver or a row.
  bool read_all(SQLHSTMT statement, Table& table) {
    for (;;) {
      fetched_ = 0;
      const SQLRETURN rc = SQLFetch(statement);
      if (rc == SQL_NO_DATA) return true;
      // Rows read before an error come with it: the whole set is refused.
      if (!succeeded_without_error(rc, statement) || fetched_ > statuses_.size()) return false;
      make_room(table.values, fetched_ * columns_.size());
      for (std::size_t row = 0; row < fetched_; ++row) {
        if (statuses_[row] != SQL_ROW_SUCCESS && statuses_[row] != SQL_ROW_SUCCESS_WITH_INFO) {
          return false;
        }
        for (const auto& column : columns_) {
          if (!append_bound_value(column, row, table.values)) return false;
        }
        ++table.rows;
      }
    }
  }

 private:
  RowBlock(SQLHSTMT statement, std::size_t rows) : statement_(statement), statuses_(rows) {}

  bool attach(const std::vector<std::pair<SQLSMALLINT, std::size_t>>& bindings) {
    const auto rows = statuses_.size();
    const bool sized =
        succeeded(SQLSetStmtAttr(statement_, SQL_ATTR_ROW_BIND_TYPE,
                                 reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0)) &&
        succeeded(SQLSetStmtAttr(statement_, SQL_ATTR_ROW_ARRAY_SIZE,
                                 reinterpret_cast<SQLPOINTER>(rows), 0)) &&
        succeeded(SQLSetStmtAttr(statement_, SQL_ATTR_ROW_STATUS_PTR, statuses_.data(), 0)) &&
        succeeded(SQLSetStmtAttr(statement_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0));
    if (!sized) return false;
    columns_.resize(bindings.size());
    for (std::size_t i = 0; i < bindings.size(); ++i) {
      auto& column = columns_[i];
      std::tie(column.c_type, column.width) = bindings[i];
      if (column.width == 0) continue;
      column.data.resize(column.width * rows);
      column.indicators.resize(rows);
      const SQLRETURN rc = SQLBindCol(statement_, static_cast<SQLUSMALLINT>(i + 1), column.c_type,
                                      column.data.data(), static_cast<SQLLEN>(column.width),
                                      column.indicators.data());
      if (!succeeded(rc)) return false;
    }
    return true;
  }

  SQLHSTMT statement_;
  std::vector<SQLUSMALLINT> statuses_;
  SQLULEN fetched_ = 0;
  std::vector<BoundColumn> columns_;
};

// Moves to the first result that has columns; false on an error, and
// `count` 0 when the answer ended without one.
bool find_result_set(SQLHSTMT statement, SQLSMALLINT& count) {
  for (;;) {
    if (!succeeded_without_error(SQLNumResultCols(statement, &count), statement)) return false;
    if (count > 0) return true;
    const SQLRETURN rc = SQLMoreResults(statement);
    if (rc == SQL_NO_DATA) return true;
    if (!succeeded_without_error(rc, statement)) return false;
  }
}

bool drain(SQLHSTMT statement) {
  for (;;) {
    const SQLRETURN rc = SQLMoreResults(statement);
    if (rc == SQL_NO_DATA) return true;
    if (!succeeded_without_error(rc, statement)) return false;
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

common::Result<SqlRows> read_first_result(const OdbcHandle& handle) {
  SQLHSTMT statement = handle.get();
  SQLSMALLINT count = 0;
  if (!find_result_set(statement, count)) return statement_failed();
  if (count == 0) return SqlRows{};
  auto columns = describe_columns(statement, count);
  if (!columns) return statement_failed();
  Table table;
  auto block = RowBlock::bind(statement, *columns);
  const bool read = block ? block->read_all(statement, table)
                          : read_rows_one_by_one(statement, *columns, table);
  if (!read) return statement_failed();
  if (!drain(statement)) return statement_failed();
  return SqlRows(std::move(*columns), std::move(table.values), table.rows);
}

}  // namespace ambrova
