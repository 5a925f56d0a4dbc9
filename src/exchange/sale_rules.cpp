// The checks and conversions of a sale that need neither the database nor
// the service: order lines, the stored-order check and the order body.

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "common/clock.hpp"
#include "exchange/sales.hpp"

namespace exchange {

namespace {

// Inclusive: a line of exactly 10,000 pieces still passes.
constexpr double max_quantity = 10'000;
// Allows for floating-point noise in a whole quantity: 2.000004 counts as 2, while 2.001 is
// refused.
constexpr double quantity_tolerance = 0.00001;
constexpr std::size_t max_lines = 500;

// Rounds half away from zero and clamps into the 64-bit range before the
// conversion, so no out-of-range floating value is ever cast.
std::int64_t rounded_clamped(double value) {
  // NaN has to be handled before the comparisons, since each comparison with it is false and it
  // would reach the cast. The bounds are 2^63 as a double; the largest 64-bit integer itself has
  // no exact double, so the upper test must include equality.
  const double r = std::round(value);
  if (std::isnan(r)) return 0;
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Rounding matters because a price such as 19.99 has no exact binary form: its product with 100
// may fall just beside 1999, and a plain cast could cut it to 1998.
std::int64_t kopecks(double price) { return rounded_clamped(price * 100.0); }

// A price of 0 and a discount of 100 are both accepted. The isfinite tests come first because NaN
// would slip through the range comparisons. retail_lines relies on this check before it converts
// the quantity to an integer.
bool supported_line(const config::Settings& settings, const ambrova::SaleLine& line) {
  if (line.currency != settings.currency_id) return false;
  if (!std::isfinite(line.price) || line.price < 0) return false;
  if (!std::isfinite(line.discount) || line.discount < 0 || line.discount > 100) return false;
  const double q = line.quantity;
  if (!std::isfinite(q) || q <= 0 || q > max_quantity) return false;
  const double whole = std::round(q);
  // A quantity that rounds to 0 would become an empty order line.
  return std::fabs(q - whole) <= quantity_tolerance && whole >= 1;
}

using Tally = std::map<std::pair<std::uint64_t, std::int64_t>, std::int64_t>;

// Sums quantities by product and price in kopecks, so neither the order of lines nor their
// splitting matters: lines of 1 and 2 pieces of one product at 10.00 equal a single line of 3. The
// same product at two prices stays two entries.
Tally tally(const std::vector<RemoteLine>& lines) {
  Tally out;
  for (const auto& line : lines) out[{line.product_id, kopecks(line.price.value_or(0))}] += line.quantity;
  return out;
}

}  // namespace

// Built only from values that stay the same between runs, so a repeated attempt at a sale yields
// the same id and find_retail_order can recognise the order sent before.
std::string external_id(const config::Settings& settings, std::int32_t acct) {
  return fmt::format("AW-{}-{}-{}", settings.source_code, settings.source_object, acct);
}

// All or nothing: the first row without a link or with unsupported values refuses the whole sale,
// so a partial order is never returned.
common::Result<std::vector<RemoteLine>> retail_lines(const config::Settings& settings,
                                                     const ambrova::Sale& sale) {
  std::vector<RemoteLine> lines;
  for (const auto& row : sale.lines) {
    auto link = settings.mapping.find(row.good_id);
    if (link == settings.mapping.end()) {
      return common::fail(fmt::format("Сопоставьте товар Ambrova ID {}", row.good_id));
    }
    if (!supported_line(settings, row)) {
      return common::fail("Поддерживаются рублёвые продажи с целым количеством и процентной скидкой");
    }
    // The discounted unit price in kopecks, rounded once and then turned back into roubles: 99.99
    // with a 10 percent discount gives 8999.1, then 8999, then 89.99. The quantity is not part of
    // it.
    const double price = row.price * (1 - row.discount / 100) * 100;
    // The cast cannot overflow, as supported_line has limited the rounded quantity to 1 through
    // 10,000.
    lines.push_back({link->second.product_id, static_cast<std::int32_t>(std::round(row.quantity)),
                     static_cast<double>(rounded_clamped(price)) / 100});
  }
  if (lines.empty() || lines.size() > max_lines) return common::fail("Некорректное количество строк продажи");
  return lines;
}

void mark_sold_skus(const std::vector<ambrova::SaleLine>& lines, const config::Settings& settings,
                    State& state) {
  for (const auto& line : lines) {
    // Goods without a link have no SKU to mark and are passed over. SKUs marked before stay as
    // they are, so the size of the set grows only for new ones.
    auto link = settings.mapping.find(line.good_id);
    if (link != settings.mapping.end()) state.dirty_skus.insert(link->second.sku_id);
  }
}

// Checks identity first, then prices, then contents. sync_sale uses it both for an order it found
// and for one it just created, so a sale counts as transferred by the same standard either way.
common::Status verify_sale(const config::Settings& settings, const std::string& external_id,
                           const std::vector<RemoteLine>& expected, const RemoteOrder& order) {
  const bool expected_order = order.id != 0 && order.external_order_id == external_id &&
                              order.type == "RETAIL" && order.status == "FINISHED" &&
                              order.organization_id == settings.organization_id &&
                              order.warehouse_id == settings.warehouse_id;
  if (!expected_order) return common::fail("Tarvik не подтвердил ожидаемый розничный заказ");
  // Has to run before the tally, which reads a missing price as 0: without this loop, a stored
  // line with no price would match an expected line given away free.
  for (const auto& line : order.products) {
    if (!line.price || !std::isfinite(*line.price) || *line.price < 0) {
      return common::fail("В сохранённом заказе Tarvik отсутствует цена");
    }
  }
  if (tally(order.products) != tally(expected)) {
    return common::fail("Состав заказа с таким номером в Tarvik отличается");
  }
  return {};
}

namespace {

// Checked on the fields as the database gave them, before any arithmetic: a
// date outside these years is a typing error in the warehouse, not a sale.
constexpr int first_sale_year = 1678;
constexpr int last_sale_year = 2262;

// Plain range checks come first, so the casts to unsigned below never see a negative value.
// date.ok() then catches days the month does not have: April 31 passes the ranges and fails there.
bool sendable(const ambrova::SqlDateTime& d) {
  using namespace std::chrono;
  if (d.year < first_sale_year || d.year > last_sale_year || d.month < 1 || d.month > 12 ||
      d.day < 1 || d.day > 31) {
    return false;
  }
  const year_month_day date{year{d.year}, month{static_cast<unsigned>(d.month)},
                            day{static_cast<unsigned>(d.day)}};
  return date.ok() && d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59 &&
         d.second >= 0 && d.second <= 59 && d.nanos >= 0 && d.nanos <= 999'999'999;
}

}  // namespace

common::Result<std::string> created_date(const ambrova::SqlDateTime& sale_date,
                                         std::int32_t utc_offset_minutes) {
  // Widened to 64 bits before the multiplication, so an absurd offset in the settings cannot
  // overflow and is refused by the next check.
  const std::int64_t offset_seconds = std::int64_t{utc_offset_minutes} * 60;
  // The offset must be shorter than a full day either way, which keeps its hour part within two
  // digits.
  if (offset_seconds <= -86'400 || offset_seconds >= 86'400 || !sendable(sale_date)) {
    return common::fail("Не удалось преобразовать дату продажи Ambrova");
  }
  // The wall-clock time stays as recorded; only the offset is attached.
  const std::int64_t magnitude = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  // The sign is printed separately and the digits come from the magnitude. An offset of -210
  // minutes is -12600 seconds: 12600 / 3600 gives 3, the remaining 1800 seconds give 30, and the
  // text ends in "-03:30".
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", sale_date.year,
                     sale_date.month, sale_date.day, sale_date.hour, sale_date.minute,
                     sale_date.second, common::rfc3339_fraction(sale_date.nanos),
                     offset_seconds < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
}

// The status, type, organization, warehouse and external id written here are the very values
// verify_sale later demands of the stored order, so a change here needs the same change there.
common::json::Value order_body(const config::Settings& settings, const std::string& external_id,
                               const std::string& created, const std::vector<RemoteLine>& lines) {
  common::json::Value products = common::json::Value::array();
  for (const auto& line : lines) products.push_back(line.write());
  return {{"createdDate", created},       {"externalOrderId", external_id},
          {"organizationId", settings.organization_id}, {"products", std::move(products)},
          {"status", "FINISHED"},         {"type", "RETAIL"},
          {"warehouseId", settings.warehouse_id}};
}

}  // namespace exchange
