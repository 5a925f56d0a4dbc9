/*
 * Answers product searches from a list shared between the store and the handler it registers. A
 * request is matched by method and path, then its query is checked as a whole, then the list is
 * filtered and cut to one page. Any other request gets nullopt, and a malformed query a 400. One
 * mutex guards the list, so `set` can run between two answers.
 */
#include "fakes/product_store.hpp"

#include <mutex>

namespace fakes {

using common::json::Value;

struct ProductStore::Shared {
  std::mutex mutex;
  std::vector<Value> products;

  std::optional<ScriptedAnswer> answer(const LoggedRequest& request);
};

namespace {

constexpr std::string_view find_path = "/api/product/find";

// A key given twice counts as missing, so two "limit" values end in a 400.
std::optional<std::string> single(const LoggedRequest& request, const std::string& key) {
  if (request.query.count(key) != 1) return std::nullopt;
  return request.query.find(key)->second;
}

std::optional<std::uint64_t> number(const LoggedRequest& request, const std::string& key) {
  auto text = single(request, key);
  // Digits alone pass, because stoull would also take a sign or leading spaces and ignore trailing
  // text, as in "5x".
  if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(*text);
}

bool holds(const Value& product, const char* key, const std::string& text) {
  auto it = product.find(key);
  return it != product.end() && it->is_string() &&
         it->get_ref<const std::string&>().find(text) != std::string::npos;
}

bool wanted(const Value& product, const std::optional<std::string>& ids,
            const std::optional<std::string>& query) {
  // With "ids" present, "query" is not looked at. IDs compare as decimal text, so "07" does not
  // find product 7.
  if (ids) {
    auto it = product.find("id");
    return it != product.end() && it->is_number_unsigned() && std::to_string(it->get<std::uint64_t>()) == *ids;
  }
  return !query || holds(product, "name", *query) || holds(product, "article", *query);
}

}  // namespace

Value product(std::uint64_t id, std::uint64_t sku, std::uint64_t organization, const std::string& name,
              const std::string& article, const std::vector<std::string>& barcodes) {
  Value codes = Value::array();
  for (const auto& code : barcodes) codes.push_back({{"barcode", code}});
  return {{"id", id},         {"skuId", sku},       {"organizationId", organization},
          {"deleted", false}, {"name", name},       {"article", article},
          {"barcodes", codes}};
}

std::optional<ScriptedAnswer> ProductStore::Shared::answer(const LoggedRequest& request) {
  if (request.method != "GET" || !request.path.ends_with(find_path)) return std::nullopt;
  const auto limit = number(request, "limit");
  const auto page = number(request, "page");
  if (!limit || !page || *page == 0 || !number(request, "organizations") ||
      single(request, "sortBy") != "ID" || single(request, "ascending") != "true") {
    return ScriptedAnswer::json(400, {{"error", "bad_query"}});
  }
  const auto ids = single(request, "ids");
  const auto query = single(request, "query");
  std::lock_guard lock(mutex);
  Value rows = Value::array();
  std::uint64_t seen = 0;
  // Positions count matching products from 0, so the filter has to come before the count. Page 2
  // with a limit of 2 starts at 2 and takes positions 2 and 3.
  const std::uint64_t first = (*page - 1) * *limit;
  for (const Value& product : products) {
    if (!wanted(product, ids, query)) continue;
    if (seen >= first && seen < first + *limit) rows.push_back(product);
    ++seen;
  }
  return ScriptedAnswer::json(200, {{"rows", rows}});
}

ProductStore::ProductStore(TarvikService& service) : shared_(std::make_shared<Shared>()) {
  // The handler holds its own share of the state and never touches `this`.
  service.add_handler([shared = shared_](const LoggedRequest& request) { return shared->answer(request); });
}

void ProductStore::set(std::vector<Value> products) {
  std::lock_guard lock(shared_->mutex);
  shared_->products = std::move(products);
}

}  // namespace fakes
