#pragma once
// Retail sale documents as read from dbo.Operations.

#include <chrono>
#include <cstdint>
#include <vector>

namespace ambrova {

// A date and time without a zone, as SQL Server's datetime2 holds it.
using LocalDateTime = std::chrono::local_time<std::chrono::nanoseconds>;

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
  LocalDateTime sale_date{};
  std::vector<SaleLine> lines;
};

}  // namespace ambrova
