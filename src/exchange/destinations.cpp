// The cabinet's organizations and own warehouses from its application data.

#include <fmt/format.h>

#include <algorithm>

#include "common/text.hpp"
#include "exchange/exchange.hpp"

namespace exchange {

namespace {

using common::json::Value;

// The member of an object, or null for a missing key or a value that is no object.
const Value* member(const Value* object, std::string_view key) {
  // Null in gives null out, so lookups can be chained without a check between the steps. The
  // result points into the document and lives no longer than it does.
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// A non-negative JSON integer (unsigned 64-bit range).
std::optional<std::uint64_t> unsigned_integer(const Value* value) {
  std::uint64_t out = 0;
  if (value == nullptr || !common::json::read(*value, out)) return std::nullopt;
  return out;
}

// Only a JSON true counts: a missing key, null, 1 or "true" all read as false, so an element
// without "deleted" is kept.
bool is_true(const Value* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }
bool absent_or_null(const Value* value) { return value == nullptr || value->is_null(); }

// A missing, unreadable or zero id drops the element, which keeps Destination's id from being 0.
// The names are tried in the order given, and the first string that is not blank after trimming is
// taken in its trimmed form.
std::optional<Destination> entry(const Value& element, std::initializer_list<const Value*> names) {
  auto id = unsigned_integer(member(&element, "id"));
  if (!id || *id == 0) return std::nullopt;
  for (const Value* name : names) {
    if (name == nullptr || !name->is_string()) continue;
    const std::string_view trimmed = common::trim_white_space(name->get_ref<const std::string&>());
    if (!trimmed.empty()) return Destination{std::string(trimmed), *id};
  }
  // Without a usable name the id stands in, so id 15 becomes "№15" rather than an empty name.
  return Destination{fmt::format("№{}", *id), *id};
}

std::vector<Destination> organizations(const Value* list) {
  std::vector<Destination> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Value& element : *list) {
    if (is_true(member(&element, "deleted"))) continue;
    const Value* organization = member(&element, "organization");
    if (organization == nullptr || !organization->is_object()) continue;
    // The id comes from the outer element and the names from the nested object. With id 7, a blank
    // "shortName" and the "name" "Склад", the entry is "Склад" with id 7.
    auto made = entry(element, {member(organization, "shortName"), member(organization, "name")});
    if (made) out.push_back(std::move(*made));
  }
  return out;
}

bool own_warehouse(const Value& element, std::uint64_t cabinet) {
  const auto client = unsigned_integer(member(&element, "clientId"));
  if (!client || *client != cabinet) return false;
  if (is_true(member(&element, "deleted"))) return false;
  // Whatever non-null value stands here rules the warehouse out, even 0.
  if (!absent_or_null(member(&element, "clientOfWarehouseId"))) return false;
  const Value* service = member(&element, "service");
  // A "service" that is neither missing, null nor the exact string "NONE" also rules it out,
  // whatever its type.
  return absent_or_null(service) || (service->is_string() && service->get_ref<const std::string&>() == "NONE");
}

std::vector<Destination> warehouses(const Value* list, std::uint64_t cabinet) {
  std::vector<Destination> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Value& element : *list) {
    if (!own_warehouse(element, cabinet)) continue;
    auto made = entry(element, {member(&element, "name")});
    if (made) out.push_back(std::move(*made));
  }
  return out;
}

bool offers(const std::vector<Destination>& list, std::uint64_t id) {
  return std::ranges::any_of(list, [id](const Destination& d) { return d.id == id; });
}

}  // namespace

common::Status check_destinations(const Destinations& found, const config::Settings& settings) {
  // An id of 0 in the settings fails here, because entry never produces one.
  if (!offers(found.organizations, settings.organization_id) ||
      !offers(found.warehouses, settings.warehouse_id)) {
    return common::fail("Выберите доступную организацию и собственный склад Tarvik");
  }
  if (settings.export_stock && found.use_product_code) {
    return common::fail("Выгрузка остатков доступна только при количественном учёте Tarvik");
  }
  return {};
}

common::Result<Destinations> read_destinations(const Value& value, std::uint64_t cabinet) {
  const Value* client = member(member(&value, "user"), "client");
  const auto client_id = unsigned_integer(member(client, "clientId"));
  // A missing "user", "client" or "clientId" reaches this same error, since the nulls pass through
  // member. The lists are read only after this check; one that is missing or no array comes out
  // empty without an error, and check_destinations then refuses it.
  if (!client_id || *client_id != cabinet) return common::fail("Tarvik вернул данные другого кабинета");
  Destinations out;
  out.organizations = organizations(member(client, "clientOrganizations"));
  out.warehouses = warehouses(member(&value, "warehouses"), cabinet);
  out.use_product_code = is_true(member(client, "useProductCode"));
  return out;
}

common::Result<Destinations> destinations(const auth::Cabinet& cabinet,
                                          const common::Deadline& deadline) {
  auto request = cabinet.request("GET", "api/knowledge/getApplicationData");
  if (!request) return std::unexpected(request.error());
  auto value = auth::fetch_json<Value>(std::move(*request), deadline);
  if (!value) return std::unexpected(value.error());
  return read_destinations(*value, cabinet.number());
}

}  // namespace exchange
