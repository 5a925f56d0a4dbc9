/*
 * Checks the rules for marketplace reserves without a database or service: how an order becomes an
 * XML document, which orders qualify, and how the document is kept on disk. Order lines go from
 * product id to good id to good code, and an order that fails a check yields a message instead of
 * XML. On disk a document is created once and later renamed when its order ends; both names count
 * as written.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "exchange/reserves.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

exchange::RemoteOrder order_4021() {
  exchange::RemoteOrder order;
  order.id = 4021;
  order.products = {{900, 2, 199.5}};
  return order;
}

// Together the maps lead from product 900 through good 7 to the code "A-7" that ends up in the
// document.
const std::map<std::uint64_t, std::int32_t> by_product = {{900, 7}};
const std::map<std::int32_t, std::string> codes_of = {{7, "A-7"}};
const exchange::ReserveCodes codes{"1", "77", "3"};

TEST(ReserveDocument, ExactBytes) {
  // The time is passed in, which makes it possible to compare the document byte for byte.
  auto xml = exchange::reserve_xml_at(order_4021(), by_product, codes_of, codes, "2025-03-02 14:05:09");
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Operations><Operation><OperType>15</OperType><Acct>4021</Acct><Date>2025-03-02 14:05:09</Date>"
            "<Note>TARVIK-FBS-4021</Note><UserRealTime>2025-03-02 14:05:09</UserRealTime>"
            "<Partner_Code>77</Partner_Code><Object_Code>1</Object_Code><Operator_Code>3</Operator_Code>"
            "<User_Code>3</User_Code><VATIncluded>True</VATIncluded><OperationItems><OperationItem>"
            "<Qtty>2</Qtty><PriceOut>199.50</PriceOut><Good_Code>A-7</Good_Code></OperationItem>"
            "</OperationItems></Operation></Operations>\n");
  // This variant supplies the time itself, so only the length is compared. That works because the
  // date has a fixed width of 19 characters.
  auto dated = exchange::reserve_xml(order_4021(), by_product, codes_of, codes);
  ASSERT_TRUE(dated);
  EXPECT_EQ(dated->size(), xml->size());
}

TEST(ReserveDocument, TextsAndPrices) {
  EXPECT_EQ(exchange::xml_text("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  // Control characters are dropped except tab, line feed and carriage return. U+FFFE and U+FFFF go
  // too, as XML 1.0 does not allow them, while U+FFFD stays. The literals are split because a hex
  // escape would otherwise take the following "e" or "f" as another digit.
  EXPECT_EQ(exchange::xml_chars("a\x01\tb\nc\rd\x1f" "e\xEF\xBF\xBE" "f\xEF\xBF\xBF" "g\xEF\xBF\xBDh"),
            "a\tb\nc\rdef" "g\xEF\xBF\xBDh");
  EXPECT_EQ(exchange::xml_text("Ж&\x02"), "Ж&amp;");
  // Two decimals with a point and no grouping. Negative zero must lose its sign, or a free item
  // would print as "-0.00".
  for (auto [price, text] : std::vector<std::pair<double, const char*>>{
           {12, "12.00"}, {0.5, "0.50"}, {-0.0, "0.00"}, {1234567.891, "1234567.89"}, {0, "0.00"}}) {
    EXPECT_EQ(exchange::price_text(price), text);
  }
  // The largest unsigned 64-bit id must not pass through a signed type on its way into the path.
  EXPECT_EQ(exchange::order_path(18'446'744'073'709'551'615u), "api/order/18446744073709551615");
}

TEST(ReserveDocument, RefusedOrders) {
  struct Case {
    const char* name;
    std::function<void(exchange::RemoteOrder&, exchange::ReserveCodes&)> change;
    std::string message;
  };
  const std::string needs = "Для подготовки резерва нужны товары и непустые коды объекта, контрагента и сотрудника";
  // Each change is applied to a fresh copy of a valid order, so one fault explains one message.
  // The id 2147483648 is one past the largest signed 32-bit number, and product 901 has no entry
  // in by_product.
  const Case cases[] = {
      {"no lines", [](auto& o, auto&) { o.products.clear(); }, needs},
      {"501 lines", [](auto& o, auto&) { o.products.assign(501, {900, 1, 1.0}); }, needs},
      {"blank partner", [](auto&, auto& c) { c.partner = " \u00A0"; }, needs},
      {"id too large", [](auto& o, auto&) { o.id = 2'147'483'648u; }, "Номер заказа превышает диапазон документа Ambrova"},
      {"unlinked", [](auto& o, auto&) { o.products.push_back({901, 1, 1.0}); }, "Заказ 4021: нет сопоставления товара Tarvik ID 901"},
      {"no price", [](auto& o, auto&) { o.products[0].price.reset(); }, "В заказе нет цены товара"},
      {"negative price", [](auto& o, auto&) { o.products[0].price = -1; }, "В заказе нет цены товара"},
      {"quantity 0", [](auto& o, auto&) { o.products[0].quantity = 0; }, "Некорректное количество в заказе для резерва"},
      {"quantity 10001", [](auto& o, auto&) { o.products[0].quantity = 10'001; }, "Некорректное количество в заказе для резерва"},
  };
  for (const auto& c : cases) {
    auto order = order_4021();
    auto changed_codes = codes;
    c.change(order, changed_codes);
    auto xml = exchange::reserve_xml_at(order, by_product, codes_of, changed_codes, "2025-03-02 14:05:09");
    ASSERT_FALSE(xml) << c.name;
    EXPECT_EQ(xml.error().message, c.message) << c.name;
  }
  // The largest id that fits is accepted. The "x" shows that the date text is taken as given.
  auto max_id = order_4021();
  max_id.id = 2'147'483'647;
  EXPECT_TRUE(exchange::reserve_xml_at(max_id, by_product, codes_of, codes, "x"));
}

TEST(ReserveDocument, OrderFilterAndListingCheck) {
  config::Settings s;
  s.organization_id = 1;
  s.warehouse_id = 2;
  exchange::RemoteOrder fbs;
  fbs.id = 9;
  fbs.type = "FBS";
  fbs.organization_id = 1;
  fbs.warehouse_id = 2;
  fbs.service = "OZON";
  fbs.status = "PACKING";
  EXPECT_TRUE(exchange::reservable(fbs, s));
  EXPECT_TRUE(exchange::active_status(fbs));
  // Each change breaks one condition of an order that otherwise qualifies. A missing service is
  // treated like NONE, and a missing organization does not match the settings.
  for (auto change : std::vector<std::function<void(exchange::RemoteOrder&)>>{
           [](auto& o) { o.service = "OTHER"; }, [](auto& o) { o.service = "NONE"; },
           [](auto& o) { o.service.reset(); }, [](auto& o) { o.type = "RETAIL"; },
           [](auto& o) { o.warehouse_id = 3; }, [](auto& o) { o.organization_id.reset(); },
           [](auto& o) { o.id = 0; }}) {
    auto o = fbs;
    change(o);
    EXPECT_FALSE(exchange::reservable(o, s));
  }
  // Statuses are matched with their case, so "packing" is not active although "PACKING" is.
  for (const char* status : {"packing", "DELIVERED", ""}) {
    auto o = fbs;
    o.status = status;
    EXPECT_FALSE(exchange::active_status(o)) << status;
  }
  // Lines are left out of the comparison, while a changed status or a lost service makes the order
  // count as changed.
  auto reread = fbs;
  reread.products = {{1, 1, 1.0}};
  EXPECT_TRUE(exchange::same_listing(fbs, reread));
  reread.status = "CREATED";
  EXPECT_FALSE(exchange::same_listing(fbs, reread));
  reread = fbs;
  reread.service.reset();
  EXPECT_FALSE(exchange::same_listing(fbs, reread));
}

TEST(ReserveDocument, ModifiedSinceIsAWeekBackWithANumericOffset) {
  // Seven days before 19 December 04:05:00.123 is 12 December at the same time. The fraction is
  // written only when there is one, and the offset is +00:00, not Z.
  const common::SystemTime now = sys_days{2026y / 12 / 19} + 4h + 5min + 123ms;
  EXPECT_EQ(exchange::modified_since(now), "2026-12-12T04:05:00.123+00:00");
  EXPECT_EQ(exchange::modified_since(sys_days{2026y / 12 / 19}), "2026-12-12T00:00:00+00:00");
}

TEST(ReserveFiles, WrittenOnceThenMarkedInactive) {
  TempDir dir;
  const auto folder = dir / "order";
  std::filesystem::create_directory(folder);
  EXPECT_FALSE(exchange::has_document(folder));
  ASSERT_TRUE(exchange::write_document(folder, "first"));
  EXPECT_EQ(read_file(folder / "Operations.xml"), "first");
  struct stat info {};
  ::stat((folder / "Operations.xml").c_str(), &info);
  // Only the owner may read or write the document.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(exchange::has_document(folder));

  // A second write must fail and leave the first text and no temporary file behind, since the
  // first document may already have been imported.
  auto again = exchange::write_document(folder, "second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Документ резерва уже создан или не может быть сохранён");
  EXPECT_EQ(read_file(folder / "Operations.xml"), "first");
  EXPECT_EQ(testing_support::count_temp_files(folder), 0);

  // An older set-aside file is replaced by the rename, so marking does not fail when an order ends
  // for a second time.
  write_file(folder / "Не импортировать.xml", "older");
  ASSERT_TRUE(exchange::mark_inactive(folder));
  EXPECT_FALSE(std::filesystem::exists(folder / "Operations.xml"));
  EXPECT_EQ(read_file(folder / "Не импортировать.xml"), "first");
  // The renamed file still counts as a document, which keeps the order from being written again.
  EXPECT_TRUE(exchange::has_document(folder));
  EXPECT_TRUE(exchange::mark_inactive(folder));  // nothing to mark

  EXPECT_EQ(exchange::write_document(dir / "missing", "x").error().message,
            "Не удалось подготовить документ резерва");
}

}  // namespace
