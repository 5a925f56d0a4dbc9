// Organizations and warehouses read from the cabinet's application data.

#include <gtest/gtest.h>

#include "exchange/exchange.hpp"
#include "fakes/tarvik_service.hpp"

namespace {

using common::json::Value;
using exchange::Destination;

// The id is unsigned, so answer() writes it as a JSON integer unless a test passes something else.
constexpr std::uint64_t cabinet = 42;

// The client id is taken as a JSON value, not a number, so a test can pass one of the wrong type
// as well as one of another cabinet.
Value answer(Value organizations, Value warehouses, Value client_id = cabinet) {
  return Value{{"user", {{"client", {{"clientId", client_id}, {"clientOrganizations", organizations}}}}},
               {"warehouses", warehouses}};
}

Value organization(Value id, Value body, Value deleted = false) {
  return Value{{"id", id}, {"deleted", deleted}, {"organization", body}};
}

// As built, the entry passes the filter: the cabinet's own id, no clientOfWarehouseId and the
// service NONE. Tests then spoil one field at a time.
Value warehouse(Value id, Value name) {
  return Value{{"id", id}, {"name", name}, {"clientId", cabinet}, {"clientOfWarehouseId", nullptr},
               {"service", "NONE"}};
}

TEST(Destinations, AnswerOfAnotherCabinetIsRefused) {
  // The id must be the integer 42 itself. The text "42" and the floating 42.0 are not converted to
  // match, and null is refused like a foreign id.
  for (Value id : {Value("42"), Value(-42), Value(42.0), Value(43), Value(nullptr)}) {
    auto read = exchange::read_destinations(answer(Value::array(), Value::array(), id), cabinet);
    ASSERT_FALSE(read) << id.dump();
    EXPECT_EQ(read.error().message, "Tarvik вернул данные другого кабинета");
  }
  // A client without an id, or an answer that is not an object, also comes back as an error and
  // not as an exception or an empty list.
  EXPECT_FALSE(exchange::read_destinations(Value{{"user", {{"client", Value::object()}}}}, cabinet));
  EXPECT_FALSE(exchange::read_destinations(Value::array(), cabinet));
}

TEST(Destinations, OrganizationsKeepTheirOrderAndNames) {
  // The name is the trimmed shortName, then the trimmed name, then "№" and the id. A no-break
  // space counts as blank, so 4 falls back to its name, and 7, with a number and a null for names,
  // becomes "№7". Ids 0, -5 and 6.5 are dropped, as are a null organization and an element that is
  // no object. Only a real true marks a deletion: the last entry has the text "true" and stays,
  // even though id 1 is listed twice.
  const Value organizations = Value::array({
      organization(1, {{"shortName", " ИП Иванов "}, {"name", "Иванов"}}),
      organization(2, {{"shortName", "Удалена"}}, true),
      organization(3, nullptr),
      organization(4, {{"shortName", "\u00a0 "}, {"name", "  ООО Ромашка\t"}}),
      organization(12, {{"shortName", "  "}, {"name", ""}}),
      organization(0, {{"name", "Ноль"}}),
      organization(-5, {{"name", "Минус"}}),
      organization(6.5, {{"name", "Дробь"}}),
      organization(7, {{"shortName", 5}, {"name", nullptr}}),
      Value("not an object"),
      organization(1, {{"name", "Снова 1"}}, "true"),
  });
  auto read = exchange::read_destinations(answer(organizations, Value::array()), cabinet);
  ASSERT_TRUE(read);
  const std::vector<Destination> expected = {
      {"ИП Иванов", 1}, {"ООО Ромашка", 4}, {"№12", 12}, {"№7", 7}, {"Снова 1", 1}};
  EXPECT_EQ(read->organizations, expected);
  EXPECT_FALSE(read->use_product_code);
}

TEST(Destinations, OnlyTheCabinetsOwnWarehousesAreKept) {
  // The element is taken by value, so a change to one entry does not reach the others.
  auto with = [](Value element, const char* key, Value value) {
    element[key] = std::move(value);
    return element;
  };
  const Value kept = warehouse(9, "Основной");
  // Leaves out both optional keys to show that a missing service or clientOfWarehouseId is
  // accepted just as null is.
  Value no_service = kept;
  no_service.erase("service");
  no_service.erase("clientOfWarehouseId");
  no_service["id"] = 10;
  const Value warehouses = Value::array({
      kept,
      with(warehouse(11, "Озон"), "service", "OZON"),
      with(warehouse(12, "Чужой"), "clientOfWarehouseId", 5),
      with(warehouse(13, "Другой кабинет"), "clientId", 43),
      with(warehouse(14, "Строка"), "clientId", "42"),
      with(warehouse(15, "Удалён"), "deleted", true),
      with(warehouse(16, "Сервис null"), "service", nullptr),
      warehouse(17, "   "),
      no_service,
      warehouse(0, "Ноль"),
  });
  Value data = answer(Value::array(), warehouses);
  data["user"]["client"]["useProductCode"] = true;
  auto read = exchange::read_destinations(data, cabinet);
  ASSERT_TRUE(read);
  const std::vector<Destination> expected = {
      {"Основной", 9}, {"Сервис null", 16}, {"№17", 17}, {"Основной", 10}};
  EXPECT_EQ(read->warehouses, expected);
  EXPECT_TRUE(read->use_product_code);

  // The text "true" does not switch the flag on, and an answer without warehouses gives an empty
  // list, not an error.
  data["user"]["client"]["useProductCode"] = "true";
  data.erase("warehouses");
  read = exchange::read_destinations(data, cabinet);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->use_product_code);
  EXPECT_TRUE(read->warehouses.empty());
}

TEST(Destinations, AreFetchedFromTheCabinet) {
  fakes::TarvikService fake;
  auth::Cabinet signed_in(common::Secret::from("access-1"), auth::service_origin() + "/sb07/",
                          fake.client(), cabinet);
  auto read = exchange::destinations(signed_in, common::Deadline::after(std::chrono::seconds(20)));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->organizations, (std::vector<Destination>{{"ИП Петров", 5}}));
  EXPECT_EQ(read->warehouses, (std::vector<Destination>{{"Склад на Ленина", 9}}));

  // The same session data with cabinet 7 expected: the service still answers for its own cabinet,
  // so the mismatch must surface through the fetching call too.
  auth::Cabinet other(common::Secret::from("access-1"), auth::service_origin() + "/sb07/",
                      fake.client(), 7);
  auto refused = exchange::destinations(other, common::Deadline::after(std::chrono::seconds(20)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Tarvik вернул данные другого кабинета");
}

}  // namespace
