#pragma once
// Retail sale documents as read from dbo.Operations.

#include <cstdint>
#include <vector>

#include "ambrova/ambrova.hpp"
#include "common/result.hpp"
#include "common/deadline.hpp"

namespace ambrova {

struct SaleLine {
  std::int32_t good_id = 0;
  double quantity = 0;
  double price = 0;
  double discount = 0;  // percent
  std::int32_t currency = 0;
};

struct Sale {
  std::int32_t acct = 0;     // document number
  std::int32_t last_id = 0;  // highest operation ID of the document above the cursor
  // The date and time without a zone exactly as the database holds it; it is
  // checked and converted only when the sale is sent.
  SqlDateTime sale_date{};
  std::vector<SaleLine> lines;
};

// A float column's value, or "Поле {} в базе Ambrova не заполнено или несовместимо".
common::Result<double> required_f64(const SqlRow& row, const SqlField& column);
common::Result<double> required_f64(const SqlRow& row, std::string_view column);
// A datetime2 column's value, or the same message.
common::Result<SqlDateTime> required_datetime2(const SqlRow& row, const SqlField& column);
common::Result<SqlDateTime> required_datetime2(const SqlRow& row, std::string_view column);

inline constexpr std::int32_t retail_sale_type = 2;
inline constexpr std::int32_t sale_batch_documents = 100;
inline constexpr std::size_t sale_batch_row_limit = 25'000;

// True when the accounting object exists and is not deleted.
common::Result<bool> object_exists(SqlClient& client, std::int32_t object,
                                   const common::Deadline& deadline);
// The highest retail sale operation ID of the object (0 when there is none).
common::Result<std::int32_t> sales_anchor(SqlClient& client, std::int32_t object,
                                          const common::Deadline& deadline);
// The next sale documents above the cursor, at most 100, each with every line.
common::Result<std::vector<Sale>> sale_batch(SqlClient& client, std::int32_t object,
                                             std::int32_t cursor, const common::Deadline& deadline);
// Rows of a sale batch grouped into documents (checked for one number and date each).
common::Result<std::vector<Sale>> group_sale_rows(const SqlRows& rows);

}  // namespace ambrova
