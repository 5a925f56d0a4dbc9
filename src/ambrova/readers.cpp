// Rows and the column readers by name.

#include <charconv>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "ambrova/ambrova.hpp"
#include "common/text.hpp"

namespace ambrova {

namespace {

// Finds the values of a row by column name and turns them into typed results or an error naming
// the column. SqlRow searches the names on each lookup, while SqlField keeps the index it found
// and searches again only when the column set changes. The readers that take a plain name build a
// temporary SqlField, so they gain nothing from that. The required readers refuse NULL,
// optional_text turns it into an empty string, and the object, database and barcode readers are
// built on them.
std::unexpected<common::Error> optional_failed(std::string_view column) {
  return common::fail(fmt::format("Поле {} в базе Ambrova несовместимо", column));
}

}  // namespace

std::unexpected<common::Error> required_failed(std::string_view column) {
  return common::fail(fmt::format("Поле {} в базе Ambrova не заполнено или несовместимо", column));
}

struct SqlRow::Own {
  SqlColumns columns;
  std::vector<SqlValue> values;
};

SqlRow::SqlRow(SqlColumns columns, std::vector<SqlValue> values) : columns_(nullptr) {
  auto own = std::make_shared<Own>(Own{std::move(columns), std::move(values)});
  // Points into the shared block, so own_ has to live as long as columns_ is used. It is set
  // before own is moved away, which leaves own null.
  columns_ = &own->columns;
  values_ = own->values;
  own_ = std::move(own);
}

const SqlValue* SqlRow::find(std::string_view name) const {
  const auto& columns = **columns_;
  // Stops at the shorter of the two lists, so a column without a value counts as not found. Of
  // columns with the same name the first wins.
  for (std::size_t i = 0; i < columns.size() && i < values_.size(); ++i) {
    if (columns[i].name == name) return &values_[i];
  }
  return nullptr;
}

const SqlColumn* SqlRow::column(std::string_view name) const {
  for (const auto& column : **columns_) {
    if (column.name == name) return &column;
  }
  return nullptr;
}

// Column sets are compared by identity, not by content. The method is const but updates the
// remembered set and index.
void SqlField::locate(const SqlRow& row) const {
  if (columns_ == row.column_set()) return;
  columns_ = row.column_set();
  const auto& columns = *columns_;
  // The size stands for "not found" and is remembered too: with 4 columns a missing name leaves
  // index 4, which column() rejects without another search.
  index_ = columns.size();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == name_) {
      index_ = i;
      break;
    }
  }
}

const SqlValue* SqlField::find(const SqlRow& row) const {
  locate(row);
  return index_ < row.values().size() ? &row.values()[index_] : nullptr;
}

const SqlColumn* SqlField::column(const SqlRow& row) const {
  locate(row);
  return index_ < columns_->size() ? &(*columns_)[index_] : nullptr;
}

// The view points into the row's own value and must not outlive it. An empty string passes, and
// nothing is trimmed.
common::Result<std::string_view> required_text(const SqlRow& row, const SqlField& column) {
  const SqlValue* value = column.find(row);
  const auto* text = value ? std::get_if<std::string>(value) : nullptr;
  if (text == nullptr) return required_failed(column.name());
  return std::string_view(*text);
}

common::Result<std::string_view> required_text(const SqlRow& row, std::string_view column) {
  return required_text(row, SqlField(column));
}

common::Result<std::int32_t> required_i32(const SqlRow& row, const SqlField& column) {
  const SqlValue* value = column.find(row);
  const auto* number = value ? std::get_if<std::int32_t>(value) : nullptr;
  if (number == nullptr) return required_failed(column.name());
  return *number;
}

common::Result<std::int32_t> required_i32(const SqlRow& row, std::string_view column) {
  return required_i32(row, SqlField(column));
}

// A missing column or a value of another type is an error; only NULL becomes empty. Text of
// nothing but white space also ends up empty.
common::Result<std::string> optional_text(const SqlRow& row, const SqlField& column) {
  const SqlValue* value = column.find(row);
  if (value == nullptr) return optional_failed(column.name());
  if (std::holds_alternative<SqlNull>(*value)) return std::string{};
  const auto* text = std::get_if<std::string>(value);
  if (text == nullptr) return optional_failed(column.name());
  return std::string(common::trim_white_space(*text));
}

common::Result<std::string> optional_text(const SqlRow& row, std::string_view column) {
  return optional_text(row, SqlField(column));
}

common::Result<ObjectEntry> object_entry(const SqlRow& row) {
  auto id = required_i32(row, "ID");
  if (!id) return std::unexpected(id.error());
  auto name = optional_text(row, "Name");
  if (!name) return std::unexpected(name.error());
  // A NULL or blank name falls back to the number: ID 17 gives "№17".
  std::string label = name->empty() ? fmt::format("№{}", *id) : std::move(*name);
  return ObjectEntry{std::move(label), *id};
}

common::Result<std::string> database_name(const SqlRow& row) {
  auto name = required_text(row, "name");
  if (!name) return std::unexpected(name.error());
  return std::string(*name);
}

// Gives three strings in field order, with an empty one for NULL, so positions still match the
// fields until drop_empty is applied.
common::Result<std::vector<std::string>> barcodes(const SqlRow& row, const BarcodeFields& fields) {
  std::vector<std::string> out;
  out.reserve(3);
  for (const SqlField* field : {&fields.first, &fields.second, &fields.third}) {
    auto text = optional_text(row, *field);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

common::Result<std::vector<std::string>> barcodes(const SqlRow& row) {
  return barcodes(row, BarcodeFields{});
}

void drop_empty(std::vector<std::string>& texts) {
  std::erase_if(texts, [](const std::string& text) { return text.empty(); });
}

std::string mapping_xml(const std::vector<std::int32_t>& ids) {
  // Written by hand into room for the longest form, then cut to what was
  // written: a formatted element or an append per piece cost more than the
  // statement.
  constexpr std::string_view open = "<i>";
  constexpr std::string_view close = "</i>";
  constexpr std::size_t longest_id = 11;  // "-2147483648"
  // Each id needs at most 3 + 11 + 4 = 18 bytes, and 7 more hold "<m>" and "</m>". For 5 and -12
  // that is 43 bytes, of which 25 are kept; no ids give "<m></m>". put checks no bounds, so a
  // longer tag must be counted here.
  std::string out(ids.size() * (open.size() + longest_id + close.size()) + 7, '\0');
  char* at = out.data();
  const auto put = [&at](std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  };
  put("<m>");
  for (std::int32_t id : ids) {
    put(open);
    at = std::to_chars(at, at + longest_id, id).ptr;
    put(close);
  }
  put("</m>");
  out.resize(static_cast<std::size_t>(at - out.data()));
  return out;
}

}  // namespace ambrova
