// Automatic linking: the organization's available products read page by
// page, matched against the whole Ambrova catalog, and the certain new links
// saved with the settings.

#include <fmt/format.h>

#include "worker/worker.hpp"

namespace worker {

namespace {

// 200 pages of 100 rows make the 20,000 products named in the error. Page 201 is asked for only
// when page 200 came back full.
constexpr std::uint64_t page_rows = 100;
constexpr std::uint64_t last_page = 201;  // one more than the 200 pages read: it must be empty
constexpr std::size_t link_limit = 20'000;

constexpr std::string_view unavailable = "Организация недоступна в текущем кабинете";

// Every available product of the organization, ids rising across all pages.
common::Result<std::vector<products::RemoteProduct>> organization_products(
    const auth::Cabinet& cabinet, std::uint64_t organization_id,
    const common::Deadline& deadline) {
  std::vector<products::RemoteProduct> collected;
  // Carried over from page to page, so a row repeated at a page boundary is refused as well: after
  // a page ending in id 250, the next must start at 251 or higher. Starting at 0 also refuses an
  // id of 0.
  std::uint64_t last_id = 0;
  for (std::uint64_t page = 1; page <= last_page; ++page) {
    auto found = products::find_products(cabinet, {}, organization_id, page_rows, page, deadline);
    if (!found) return std::unexpected(found.error());
    if (page == last_page && !found->rows.empty()) {
      return common::fail("Автосвязка поддерживает до 20 000 товаров Tarvik в организации");
    }
    for (products::RemoteProduct& row : found->rows) {
      // The pages are sorted by id: an id that does not rise means the catalog changed between them.
      if (row.id <= last_id) return common::fail("Каталог Tarvik изменился при чтении. Повторите автосвязку");
      last_id = row.id;
      // Filtered only after the order check, so unavailable products still take part in it.
      if (products::available(row, organization_id)) collected.push_back(std::move(row));
    }
    // Counts the rows as received, before the filter. 250 products take three requests (100, 100,
    // 50), while exactly 200 take a fourth, empty page to find the end.
    if (found->rows.size() < page_rows) break;
  }
  return collected;
}

}  // namespace

common::Status check_organization(const auth::Cabinet& cabinet, const config::Settings& settings,
                                  const common::Deadline& deadline) {
  // Compared locally first, so a wrong cabinet costs no request.
  if (cabinet.number() != settings.cabinet_id) return common::fail(std::string(unavailable));
  auto found = exchange::destinations(cabinet, deadline);
  if (!found) return std::unexpected(found.error());
  const auto& organizations = found->organizations;
  const bool offered = std::any_of(organizations.begin(), organizations.end(),
                                   [&settings](const exchange::Destination& organization) {
                                     return organization.id == settings.organization_id;
                                   });
  if (!offered) return common::fail(std::string(unavailable));
  return {};
}

common::Status auto_link(Task& task, const auth::Cabinet& cabinet, const common::Deadline& deadline) {
  // Runs before both catalogs are read, so an organization that is no longer offered ends the step
  // early.
  if (auto checked = check_organization(cabinet, task.settings, deadline); !checked) return checked;
  auto goods = ambrova::read_catalog(task.settings, task.keychain(), task.services.sql_helpers,
                                     deadline);
  if (!goods) return std::unexpected(goods.error());
  auto products = organization_products(cabinet, task.settings.organization_id, deadline);
  if (!products) return std::unexpected(products.error());
  config::Mapping links = products::matching_links(task.settings, *goods, *products);
  // Checked on the sum before anything is changed: 19,990 saved links and 11 new ones fail, and
  // none of the 11 is kept.
  if (task.settings.mapping.size() + links.size() > link_limit) {
    return common::fail("Превышен лимит в 20 000 связей товаров");
  }
  // Taken before the merge, which moves entries out of links and would leave the count too low for
  // the message.
  const std::size_t added = links.size();
  if (added != 0) {
    // Works on a copy that the task adopts only after the save succeeds, so a failed save leaves
    // the worker's settings as they were on disk.
    config::Settings changed = task.settings;
    changed.mapping.merge(links);
    if (auto saved = config::save_settings(changed, task.settings, task.data_dir()); !saved) {
      return saved;
    }
    task.adopt(std::move(changed));
  }
  std::string message = added == 0 ? std::string("Новых однозначных совпадений нет")
                                   : fmt::format("Автоматически связано товаров: {}", added);
  // Sent even when nothing was added, so the window gets an answer either way; task.settings
  // already holds the adopted links here.
  task.notifier.send(desktop::event::Catalog{
      products::catalog_event::LinksChanged{std::move(message), task.settings}});
  return {};
}

}  // namespace worker
