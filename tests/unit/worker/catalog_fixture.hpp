#pragma once
// What the tests of automatic linking and the catalog actions share: the
// fake service with a product store, the fake SQL Server with a goods
// catalog, a worker task of a complete connection built in the test's own
// thread, and "settings.json" as it was written before the step.

#include "fakes/goods_catalog.hpp"
#include "fakes/objects_table.hpp"
#include "fakes/product_store.hpp"
#include "fakes/sales_tables.hpp"
#include "support/exchange_fixture.hpp"
#include "worker_fixture.hpp"

namespace worker_tests {

using fakes::TdsAnswer;
using fakes::TdsType;

inline constexpr std::string_view organization_unavailable = "Организация недоступна в текущем кабинете";
inline constexpr std::string_view links_refused =
    "Укажите однозначное сопоставление ID товаров, productId и skuId";

// A good of dbo.Goods with a code and up to three barcodes.
inline fakes::CatalogRow good_row(std::int64_t id, std::string code,
                                  std::vector<std::string> barcodes = {}) {
  barcodes.resize(3);
  auto text = [](std::string& s) { return s.empty() ? fakes::TdsValue{} : fakes::TdsValue{s}; };
  return {id, std::string("Товар ") + std::to_string(id), std::move(code), text(barcodes[0]),
          text(barcodes[1]), text(barcodes[2])};
}

// Public: the tables of cases arrange the world through it.
class CatalogTest : public exchange_test::ExchangeTest {
 public:
  CatalogTest() {
    keychain_.put(config::secret_service, auth::session_account,
                  Value{{"access", "access-1"}, {"refresh", "refresh-1"},
                        {"access_until", unix_now + 3600}, {"refresh_until", unix_now + 86400}}
                      .dump());
    // Goods 1..3 are linked to products 101..103 (SKUs 201..203).
    fakes::serve_catalog(*server_, {good_row(1, "C-1"), good_row(2, "C-2"), good_row(3, "C-3")});
  }

  worker::Services services(worker::Timing timing = {}) {
    return worker::Services{auth::SessionServices{service_.client(), keychain_, data_dir(),
                                                  [] { return unix_now; }},
                            helpers_, timing, {}, {}, [this] { return clock_now; }};
  }

  // A task of `settings`, written to "settings.json" first.
  worker::Task& task_of(const config::Settings& settings, worker::Timing timing = {}) {
    const auto path = config::settings_path(data_dir());
    EXPECT_TRUE(config::save_json(path, settings));
    saved_bytes = testing_support::read_file(path);
    task.emplace(services(timing), settings, channel.notifier, std::stop_token{});
    return *task;
  }

  common::Deadline deadline() const { return common::Deadline::after(std::chrono::seconds(60)); }

  // The products 101..103 of the linked goods, then `more`.
  void serve_products(std::vector<Value> more = {}) {
    std::vector<Value> all{fakes::product(101, 201, 5, "Чай", "C-1"),
                           fakes::product(102, 202, 5, "Кофе", "C-2"),
                           fakes::product(103, 203, 5, "Сахар", "C-3")};
    all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    products.set(std::move(all));
  }

  std::string find_path() const { return "/sb07/api/product/find"; }
  std::size_t find_requests() const { return service_.requests("GET", find_path()).size(); }
  std::string settings_bytes() const {
    return testing_support::read_file(config::settings_path(data_dir()));
  }
  config::Settings settings_file() const {
    auto loaded = config::load_json<config::Settings>(config::settings_path(data_dir()));
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : config::Settings{};
  }

  // The catalog events sent so far, in order.
  std::vector<products::CatalogEvent> catalog_events() {
    std::vector<products::CatalogEvent> out;
    for (auto& e : channel.receiver.take_all()) {
      if (auto* c = std::get_if<desktop::event::Catalog>(&e)) out.push_back(std::move(c->event));
    }
    return out;
  }

  std::vector<std::string> journal() const { return journal_events(data_dir(), 42); }

  fakes::ProductStore products{service_};
  desktop::UiChannel channel = desktop::ui_channel({});
  worker::Instant clock_now = std::chrono::steady_clock::now();
  std::optional<worker::Task> task;
  std::string saved_bytes;
};

template <class T>
std::vector<const T*> of_kind(const std::vector<products::CatalogEvent>& events) {
  std::vector<const T*> out;
  for (const auto& e : events) {
    if (const auto* t = std::get_if<T>(&e)) out.push_back(t);
  }
  return out;
}

}  // namespace worker_tests
