// The products tab's catalog actions: the Ambrova catalog, a search of the
// service, a link made or removed, automatic linking switched. Changes are
// saved through the settings save; a link that leaves a SKU first makes the
// exchange state forget the stock it delivered for that SKU.

#include "common/text.hpp"
#include "worker/worker.hpp"

namespace worker {

namespace {

constexpr std::size_t search_chars = 200;
constexpr std::uint64_t search_rows = 20;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

void answer(Task& task, products::CatalogEvent event) {
  task.notifier.send(desktop::event::Catalog{std::move(event)});
}

// Saves the changed settings as the worker's and tells the window.
common::Status save_and_report(Task& task, config::Settings changed, std::string message) {
  if (auto saved = config::save_settings(changed, task.settings, task.data_dir()); !saved) {
    return saved;
  }
  task.adopt(std::move(changed));
  answer(task, products::catalog_event::LinksChanged{std::move(message), task.settings});
  return {};
}

// The stock the exchange delivered for a SKU that a good's link leaves,
// forgotten, so that linking the SKU again later sends its stock again.
common::Status forget_left_sku(Task& task, const config::Settings& changed, std::int32_t good_id) {
  const auto before = task.settings.mapping.find(good_id);
  if (before == task.settings.mapping.end()) return {};
  const auto after = changed.mapping.find(good_id);
  if (after != changed.mapping.end() && after->second.sku_id == before->second.sku_id) return {};
  auto loaded = exchange::load_state(task.data_dir(), task.settings);
  if (!loaded) return std::unexpected(loaded.error());
  if (loaded->state.delivered_stock.erase(before->second.sku_id) == 0) return {};
  return exchange::save_state(loaded->path, loaded->state);
}

// A good's link changed: checked, the left SKU forgotten, then saved. The
// state goes first: a save of the links that fails after it costs only one
// upload more, while the other order could leave a stale figure behind.
common::Status change_link(Task& task, config::Settings changed, std::int32_t good_id,
                           std::string message) {
  if (auto valid = changed.validate_links(); !valid) return valid;
  if (auto forgotten = forget_left_sku(task, changed, good_id); !forgotten) return forgotten;
  return save_and_report(task, std::move(changed), std::move(message));
}

common::Status load(Task& task, const common::Deadline& deadline) {
  auto goods = ambrova::read_catalog(task.settings, task.keychain(), task.services.sql_helpers,
                                     deadline);
  answer(task, products::catalog_event::Loaded{std::move(goods)});
  return {};
}

common::Status search(Task& task, const auth::Cabinet& cabinet,
                      const products::action::Search& asked, const common::Deadline& deadline) {
  const std::string_view query = common::trim_white_space(asked.query);
  const auto chars = common::count_chars(query);
  if (query.empty() || !chars || *chars > search_chars) {
    answer(task, products::catalog_event::SearchFailed{
                     "Введите до 200 символов для поиска товара Tarvik", asked.query, asked.good_id});
    return {};
  }
  const products::QueryPairs pairs{
      {"query", std::string(query)}, {"count", "false"}, {"grouped", "false"}, {"deleted", "false"}};
  auto found = products::find_products(cabinet, pairs, task.settings.organization_id, search_rows,
                                       1, deadline);
  if (!found) {
    answer(task, products::catalog_event::SearchFailed{found.error().message, asked.query,
                                                       asked.good_id});
    return {};
  }
  answer(task, products::catalog_event::SearchResults{
                   products::retain_available(std::move(found->rows), task.settings.organization_id),
                   asked.query, asked.good_id});
  return {};
}

common::Status link(Task& task, const auth::Cabinet& cabinet, const products::action::Link& asked,
                    const common::Deadline& deadline) {
  const std::uint64_t organization = task.settings.organization_id;
  auto found = products::find_products(cabinet, {{"ids", std::to_string(asked.product_id)}},
                                       organization, 1, 1, deadline);
  if (!found) return std::unexpected(found.error());
  const auto& rows = found->rows;
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const products::RemoteProduct& p) {
    return p.id == asked.product_id && products::available(p, organization);
  });
  if (row == rows.end()) return common::fail("Товар Tarvik недоступен в выбранной организации");
  config::Settings changed = task.settings;
  changed.mapping[asked.good_id] = config::Product{row->id, *row->sku_id, row->label()};
  changed.auto_link_excluded.erase(asked.good_id);
  return change_link(task, std::move(changed), asked.good_id, "Связь сохранена");
}

common::Status unlink(Task& task, const products::action::Unlink& asked) {
  config::Settings changed = task.settings;
  changed.mapping.erase(asked.good_id);
  changed.auto_link_excluded.insert(asked.good_id);
  return change_link(task, std::move(changed), asked.good_id, "Связь снята");
}

common::Status set_auto_link(Task& task, const auth::Cabinet& cabinet,
                             const products::action::SetAutoLink& asked,
                             const common::Deadline& deadline) {
  config::Settings changed = task.settings;
  changed.auto_link_products = asked.on;
  if (!asked.on) return save_and_report(task, std::move(changed), "Автосвязка выключена");
  if (auto saved = save_and_report(task, std::move(changed), "Автосвязка включена. Ищем совпадения…");
      !saved) {
    return saved;
  }
  return auto_link(task, cabinet, deadline);
}

}  // namespace

common::Status catalog_action(Task& task, const auth::Cabinet& cabinet,
                              const products::CatalogAction& action,
                              const common::Deadline& deadline) {
  if (auto checked = check_organization(cabinet, task.settings, deadline); !checked) {
    return checked;
  }
  return std::visit(
      Overloaded{
          [&](const products::action::Load&) { return load(task, deadline); },
          [&](const products::action::Search& a) { return search(task, cabinet, a, deadline); },
          [&](const products::action::Link& a) { return link(task, cabinet, a, deadline); },
          [&](const products::action::Unlink& a) { return unlink(task, a); },
          [&](const products::action::SetAutoLink& a) {
            return set_auto_link(task, cabinet, a, deadline);
          },
      },
      action);
}

}  // namespace worker
