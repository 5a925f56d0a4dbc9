// The reserve document and the rules that pick the orders it is made for.

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "common/text.hpp"
#include "exchange/reserves.hpp"

namespace exchange {

namespace {

// A longer order is refused whole rather than cut or split.
constexpr std::size_t max_document_lines = 500;

// Local time, not UTC, as 19 characters, which fit the buffer with room to spare. localtime_r
// fills the caller's own struct, so threads do not share a result.
std::string local_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  const std::size_t size = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, size);
}

// Writes `content` as it is: names and codes from outside must pass through xml_text first, while
// digits and times need no escaping.
void element(std::string& out, std::string_view name, std::string_view content) {
  out += '<';
  out += name;
  out += '>';
  out += content;
  out += "</";
  out += name;
  out += '>';
}

}  // namespace

// Drops characters that XML 1.0 does not allow even when escaped: controls below 0x20 except tab,
// line feed and carriage return, and the two code points below. Other bytes are copied unchanged,
// so multi-byte letters stay whole.
std::string xml_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
         static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      // Together with the loop's own step this passes all three bytes.
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

// Drops the forbidden characters first, then escapes in a single pass, so the ampersand that
// begins a new entity is not escaped again.
std::string xml_text(std::string_view text) {
  std::string out;
  for (char c : xml_chars(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string order_path(std::uint64_t order_id) { return fmt::format("api/order/{}", order_id); }

// to_chars writes a point whatever the locale. The largest double has 309 digits before the point,
// so the buffer holds any finite price with its two decimals.
std::string price_text(double price) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, price, std::chars_format::fixed, 2);
  std::string text(buffer, ec == std::errc{} ? end : buffer);
  // A tiny negative such as -0.001 rounds to -0.00, so the sign is taken off.
  if (text == "-0.00") text = "0.00";
  return text;
}

// The clock is read here, so reserve_xml_at depends on its arguments alone and gives the same text
// for the same input.
common::Result<std::string> reserve_xml(const RemoteOrder& order,
                                        const std::map<std::uint64_t, std::int32_t>& goods_by_product,
                                        const std::map<std::int32_t, std::string>& good_codes,
                                        const ReserveCodes& codes) {
  return reserve_xml_at(order, goods_by_product, good_codes, codes, local_now_text());
}

// Builds the document in memory and returns at the first line that fails; the unfinished text is
// dropped, so a caller never gets part of an order.
common::Result<std::string> reserve_xml_at(const RemoteOrder& order,
                                           const std::map<std::uint64_t, std::int32_t>& goods_by_product,
                                           const std::map<std::int32_t, std::string>& good_codes,
                                           const ReserveCodes& codes, const std::string& built_at) {
  if (order.products.empty() || order.products.size() > max_document_lines ||
      common::is_blank(codes.object) || common::is_blank(codes.partner) ||
      common::is_blank(codes.user)) {
    return common::fail(
        "Для подготовки резерва нужны товары и непустые коды объекта, контрагента и сотрудника");
  }
  // The number must fit a signed 32-bit integer: 2147483647 passes, 2147483648 is refused rather
  // than wrapped.
  if (order.id > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return common::fail("Номер заказа превышает диапазон документа Ambrova");
  }
  const std::string id = std::to_string(order.id);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Operations><Operation>";
  element(xml, "OperType", "15");
  element(xml, "Acct", id);
  element(xml, "Date", built_at);
  element(xml, "Note", "TARVIK-FBS-" + id);
  element(xml, "UserRealTime", built_at);
  element(xml, "Partner_Code", xml_text(codes.partner));
  element(xml, "Object_Code", xml_text(codes.object));
  element(xml, "Operator_Code", xml_text(codes.user));
  element(xml, "User_Code", xml_text(codes.user));
  element(xml, "VATIncluded", "True");
  xml += "<OperationItems>";
  for (const auto& line : order.products) {
    auto good = goods_by_product.find(line.product_id);
    // Product id leads to good id, and good id to code. A miss at either step ends as
    // good_codes.end(), so one test covers both: product 70 mapped to good 5 also needs an entry
    // for 5 in good_codes.
    auto code = good == goods_by_product.end() ? good_codes.end() : good_codes.find(good->second);
    if (code == good_codes.end()) {
      return common::fail(
          fmt::format("Заказ {}: нет сопоставления товара Tarvik ID {}", order.id, line.product_id));
    }
    // Zero is accepted as a price; an absent, negative or non-finite one ends the document.
    if (!line.price || !std::isfinite(*line.price) || *line.price < 0) {
      return common::fail("В заказе нет цены товара");
    }
    if (line.quantity < 1 || line.quantity > 10'000) {
      return common::fail("Некорректное количество в заказе для резерва");
    }
    xml += "<OperationItem>";
    element(xml, "Qtty", std::to_string(line.quantity));
    element(xml, "PriceOut", price_text(*line.price));
    element(xml, "Good_Code", xml_text(code->second));
    xml += "</OperationItem>";
  }
  xml += "</OperationItems></Operation></Operations>\n";
  return xml;
}

// The start of the listing window, 604800 seconds or seven days back, with the UTC offset spelled
// out in digits.
std::string modified_since(common::SystemTime now) {
  std::string text = common::rfc3339_utc(now - std::chrono::seconds(604'800));
  text.pop_back();  // the "Z"
  return text + "+00:00";
}

// An absent type, warehouse or organization is an empty optional, which equals no plain value, so
// such an order is passed over. `service` is tested for presence before it is dereferenced.
bool reservable(const RemoteOrder& order, const config::Settings& settings) {
  return order.type == "FBS" && order.warehouse_id == settings.warehouse_id &&
         order.organization_id == settings.organization_id && order.id != 0 && order.service &&
         *order.service != "NONE" && *order.service != "OTHER";
}

// An absent status counts as not active, so the reserves stage then treats the order as ended.
bool active_status(const RemoteOrder& order) {
  return order.status == "CREATED" || order.status == "PACKING" || order.status == "COLLECTING";
}

// Compares the status and the members that selected the order, not its lines, which the document
// takes from the reread copy. Two absent values count as equal.
bool same_listing(const RemoteOrder& listed, const RemoteOrder& reread) {
  return listed.id == reread.id && listed.status == reread.status && listed.type == reread.type &&
         listed.warehouse_id == reread.warehouse_id &&
         listed.organization_id == reread.organization_id && listed.service == reread.service;
}

}  // namespace exchange
