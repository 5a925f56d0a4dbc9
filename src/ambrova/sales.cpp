// The statements of the retail sales transfer.

#include "ambrova/sales.hpp"

namespace ambrova {

namespace {

// Reads retail sales out of dbo.Operations in batches that move forward by operation ID. One query
// checks the accounting object, one finds the highest sale operation ID, and one fetches the
// documents above a cursor as flat rows, which are then grouped into sales with their lines.
// Column readers check each value's type, and the first failure ends the call with an error
// instead of a partial result.
constexpr std::string_view object_statement =
    "SELECT ID FROM dbo.Objects WHERE ID=@P1 AND ISNULL(Deleted, 0)=0";

// An aggregate without GROUP BY gives one row even when nothing matches, so COALESCE turns "no
// sales" into 0.
constexpr std::string_view anchor_statement =
    "SELECT COALESCE(MAX(ID),0) AS Anchor FROM dbo.Operations WITH (READCOMMITTEDLOCK) "
    "WHERE ObjectID=@P1 AND OperType=@P2 AND Sign=-1";

// The inner query picks documents by their highest ID above the cursor, lowest first. The outer
// one leaves out the cursor test on purpose: with cursor 100, a document with operations 90 and
// 105 returns both lines and LastId 105. TOP is one more than sale_batch_row_limit, so an
// oversized batch shows itself. Ordering by LastId keeps a document's rows adjacent, as
// group_sale_rows needs.
constexpr std::string_view batch_statement =
    "WITH recent AS (\n"
    "                SELECT TOP (@P4) Acct, MAX(ID) AS LastId\n"
    "                FROM dbo.Operations WITH (READCOMMITTEDLOCK)\n"
    "                WHERE ObjectID=@P1 AND OperType=@P2 AND Sign=-1 AND ID>@P3\n"
    "                GROUP BY Acct ORDER BY MAX(ID), Acct\n"
    "             )\n"
    "             SELECT TOP (25001) r.LastId, o.Acct, o.GoodID, o.Qtty, o.PriceOut,\n"
    "                 COALESCE(o.Discount, 0.0) AS Discount, o.CurrencyID,\n"
    "                 CAST(o.[Date] AS datetime2) AS SaleDate\n"
    "             FROM recent r JOIN dbo.Operations o WITH (READCOMMITTEDLOCK) ON o.Acct=r.Acct\n"
    "             WHERE o.ObjectID=@P1 AND o.OperType=@P2 AND o.Sign=-1\n"
    "             ORDER BY r.LastId, o.ID";

common::Result<SaleLine> read_line(const SqlRow& row) {
  SaleLine line;
  auto good = required_i32(row, "GoodID");
  if (!good) return std::unexpected(good.error());
  auto quantity = required_f64(row, "Qtty");
  if (!quantity) return std::unexpected(quantity.error());
  auto price = required_f64(row, "PriceOut");
  if (!price) return std::unexpected(price.error());
  auto discount = required_f64(row, "Discount");
  if (!discount) return std::unexpected(discount.error());
  auto currency = required_i32(row, "CurrencyID");
  if (!currency) return std::unexpected(currency.error());
  // Values are matched by position, so they must follow SaleLine's field order; swapped doubles
  // would still compile.
  return SaleLine{*good, *quantity, *price, *discount, *currency};
}

}  // namespace

common::Result<double> required_f64(const SqlRow& row, const SqlField& column) {
  const SqlColumn* info = column.column(row);
  const SqlValue* value = column.find(row);
  const auto* number = value ? std::get_if<double>(value) : nullptr;
  // Both the column's declared type and the value held must be floating point; an integer column
  // is refused, not converted.
  if (info == nullptr || info->type != SqlType::Float || number == nullptr) {
    return required_failed(column.name());
  }
  return *number;
}

common::Result<double> required_f64(const SqlRow& row, std::string_view column) {
  return required_f64(row, SqlField(column));
}

common::Result<SqlDateTime> required_datetime2(const SqlRow& row, const SqlField& column) {
  const SqlColumn* info = column.column(row);
  const SqlValue* value = column.find(row);
  const auto* date = value ? std::get_if<SqlDateTime>(value) : nullptr;
  if (info == nullptr || info->type != SqlType::DateTime2 || date == nullptr) {
    return required_failed(column.name());
  }
  return *date;
}

common::Result<SqlDateTime> required_datetime2(const SqlRow& row, std::string_view column) {
  return required_datetime2(row, SqlField(column));
}

common::Result<bool> object_exists(SqlClient& client, std::int32_t object,
                                   const common::Deadline& deadline) {
  auto rows = run_query(client, object_statement, {object}, deadline);
  if (!rows) return std::unexpected(rows.error());
  // No row means missing or deleted, which is false and not an error.
  return rows->size() == 1;
}

common::Result<std::int32_t> sales_anchor(SqlClient& client, std::int32_t object,
                                          const common::Deadline& deadline) {
  auto rows = run_query(client, anchor_statement, {object, retail_sale_type}, deadline);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return required_failed("Anchor");
  return required_i32(rows->front(), "Anchor");
}

common::Result<std::vector<Sale>> group_sale_rows(const SqlRows& rows) {
  // Row 25,001 means TOP may have cut a document short, so the whole batch is refused; exactly
  // 25,000 rows pass.
  if (rows.size() > sale_batch_row_limit) {
    return common::fail("Слишком много строк в пакете продаж Ambrova");
  }
  std::vector<Sale> sales;
  for (const auto& row : rows) {
    auto acct = required_i32(row, "Acct");
    if (!acct) return std::unexpected(acct.error());
    auto last_id = required_i32(row, "LastId");
    if (!last_id) return std::unexpected(last_id.error());
    auto date = required_datetime2(row, "SaleDate");
    if (!date) return std::unexpected(date.error());
    // Only the latest sale is compared, so this relies on rows sorted by LastId.
    if (sales.empty() || sales.back().last_id != *last_id) {
      sales.push_back(Sale{*acct, *last_id, *date, {}});
    }
    const Sale& sale = sales.back();
    // Also runs for the row that just opened the sale, which is how a first row with a
    // non-positive number is caught. Two numbers sharing one LastId fail here too.
    if (sale.acct != *acct || sale.sale_date != *date || *acct <= 0) {
      return common::fail("Номер продажи повторяется в разных документах или датах Ambrova");
    }
    auto line = read_line(row);
    if (!line) return std::unexpected(line.error());
    sales.back().lines.push_back(*line);
  }
  return sales;
}

common::Result<std::vector<Sale>> sale_batch(SqlClient& client, std::int32_t object,
                                             std::int32_t cursor, const common::Deadline& deadline) {
  // The values bind to @P1 to @P4 in this order; the last limits documents, not rows.
  auto rows = run_query(client, batch_statement,
                        {object, retail_sale_type, cursor, sale_batch_documents}, deadline);
  if (!rows) return std::unexpected(rows.error());
  return group_sale_rows(*rows);
}

}  // namespace ambrova
