// The reserve document writer fed with an order read from an answer: any
// order either gives a message or a document of UTF-8 text without the
// characters XML forbids, with one item per order line.

#include "common/text.hpp"
#include "exchange/records.hpp"
#include "exchange/reserves.hpp"
#include "fuzz_support.hpp"

namespace {

using common::json::Value;

// The string member, or `fallback`.
std::string text_of(const Value& value, const char* key, const char* fallback) {
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto pos = text.find(part); pos != std::string_view::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = common::json::parse_strict(fuzz::text(data, size));
  if (!value || !value->is_object()) return 0;
  auto order = common::json::Record<exchange::RemoteOrder>::read(*value);
  if (!order) return 0;
  const exchange::ReserveCodes codes{text_of(*value, "objectCode", "O"),
                                     text_of(*value, "partnerCode", "P"),
                                     text_of(*value, "userCode", "U")};
  // Every product is linked to a good whose code is the answer's "goodCode".
  std::map<std::uint64_t, std::int32_t> goods;
  for (const auto& line : order->products) goods.emplace(line.product_id, 1);
  const std::map<std::int32_t, std::string> good_codes{{1, text_of(*value, "goodCode", "G")}};
  auto xml = exchange::reserve_xml_at(*order, goods, good_codes, codes, "2026-01-01 00:00:00");
  if (!xml) return 0;
  fuzz::check(common::is_utf8(*xml), "the document is UTF-8");
  fuzz::check(exchange::xml_chars(*xml) == *xml, "the document holds only XML characters");
  fuzz::check(count(*xml, "<OperationItem>") == order->products.size(), "one item per line");
  fuzz::check(count(*xml, "<") == 2 * count(*xml, "</") + 1, "every element is closed");
  return 0;
}
