// The link publication: the current catalog's links handed to the service
// when their digest differs from the one it last accepted.

#include "common/sha256.hpp"
#include "products/links.hpp"
#include "worker/worker.hpp"

namespace worker {

namespace {

enum class Published { sent, unchanged };

// One file per catalog key, so a digest accepted for one catalog is not compared with the links of
// another.
std::filesystem::path published_path(const std::filesystem::path& data_dir,
                                     const std::string& catalog_key) {
  return data_dir / ("published-links-" + catalog_key + ".json");
}

// The answer's "count" is a non-negative integer equal to the rows sent.
bool confirms(const common::json::Value& answer, std::size_t rows) {
  if (!answer.is_object()) return false;
  auto it = answer.find("count");
  if (it == answer.end() || !it->is_number_integer()) return false;
  // Unsigned and signed integers are stored apart in the JSON value. The signed branch rejects
  // negatives before the cast, which would turn -1 into a huge row count.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == rows;
  const auto count = it->get<std::int64_t>();
  return count >= 0 && static_cast<std::uint64_t>(count) == rows;
}

common::Result<Published> publish(const auth::Cabinet& cabinet, const config::Settings& settings,
                                  const std::filesystem::path& data_dir, LinksPayload& payloads,
                                  const common::Deadline& deadline) {
  if (cabinet.number() != settings.cabinet_id) {
    return common::fail("Кабинет изменился. Связи не отправлены");
  }
  // Three outcomes: an error, a null pointer when no payload could be made, or a pointer into
  // payloads that holds until the next rebuild there.
  auto of = payloads.of(settings);
  if (!of) return std::unexpected(of.error());
  const LinksPayload::Built* built = *of;
  if (built == nullptr) return common::fail("Не удалось подготовить связи товаров");
  const std::string key = settings.catalog_key();
  const auto path = published_path(data_dir, key);
  const std::string& digest = built->digest;
  auto stored = config::load_json<std::string>(path);
  if (!stored) return std::unexpected(stored.error());
  // Equal digests end the call before any request is made.
  if (*stored == digest) return Published::unchanged;
  auto request = cabinet.request(
      "PUT", "api/connector-links/" + std::to_string(settings.organization_id) + "/" + key);
  if (!request) return std::unexpected(request.error());
  request->json(std::string_view(built->payload));
  auto answer = auth::fetch_json<common::json::Value>(std::move(*request), deadline);
  if (!answer) return std::unexpected(answer.error());
  if (!confirms(*answer, settings.mapping.size())) {
    return common::fail("Tarvik не подтвердил публикацию всех связей");
  }
  // Stored only after the service confirmed the full count, so a failed or partly confirmed upload
  // is sent again next time. If this save fails, the call reports an error and the same links go
  // out once more.
  if (auto saved = config::save_json(path, digest); !saved) return std::unexpected(saved.error());
  return Published::sent;
}

}  // namespace

bool LinksPayload::built_for(const config::Mapping& mapping) const {
  // The equal sizes also keep the iterator below within links_, which was filled in the mapping's
  // own order.
  if (!built_ || links_.size() != mapping.size()) return false;
  auto link = links_.begin();
  for (const auto& [good_id, product] : mapping) {
    // Compares the three ids only; a product whose label alone changed still counts as the same.
    if (*link++ != Link{good_id, product.product_id, product.sku_id}) return false;
  }
  return true;
}

common::Result<const LinksPayload::Built*> LinksPayload::of(const config::Settings& settings) {
  const config::Mapping& mapping = settings.mapping;
  if (built_for(mapping)) {
    // The link counts are checked on a cached payload too, since this call's settings may differ
    // from those it was built for.
    if (auto counts = settings.validate_link_counts(); !counts) return std::unexpected(counts.error());
    return &*built_;
  }
  // Cleared before the checks, so a failure below leaves no payload of an earlier mapping to be
  // taken for this one.
  built_.reset();
  links_.clear();
  if (auto valid = settings.validate_links(); !valid) return std::unexpected(valid.error());
  auto payload = products::links_payload(mapping);
  if (!payload) return nullptr;
  links_.reserve(mapping.size());
  for (const auto& [good_id, product] : mapping) {
    links_.push_back({good_id, product.product_id, product.sku_id});
  }
  // Hashed before the payload is moved into built_ on the next line; the other order would hash a
  // moved-from string.
  std::string digest = common::sha256_hex(*payload);
  built_ = Built{std::move(*payload), std::move(digest)};
  return &*built_;
}

void publish_links(const auth::Cabinet& cabinet, const config::Settings& settings,
                   const std::filesystem::path& data_dir, const diagnostics::Journal& journal,
                   desktop::UiNotifier& notifier, const common::Deadline& deadline) {
  // Lives for this call only, so the payload is built anew each time; callers that publish
  // repeatedly can keep their own and use the other overload.
  LinksPayload payloads;
  publish_links(cabinet, settings, data_dir, journal, notifier, payloads, deadline);
}

void publish_links(const auth::Cabinet& cabinet, const config::Settings& settings,
                   const std::filesystem::path& data_dir, const diagnostics::Journal& journal,
                   desktop::UiNotifier& notifier, LinksPayload& payloads,
                   const common::Deadline& deadline) {
  // Failures stop here: they go to the journal and the window, and the caller gets no result.
  auto result = publish(cabinet, settings, data_dir, payloads, deadline);
  if (!result) {
    journal.failure("link-publication-failed", result.error());
    notifier.send(desktop::event::LinksPublished{std::unexpected(result.error())});
    return;
  }
  // Only a real upload is journalled, but the window is told of success for unchanged links too.
  if (*result == Published::sent) {
    journal.record("links-published", common::json::Value{{"count", settings.mapping.size()}});
  }
  notifier.send(desktop::event::LinksPublished{{}});
}

}  // namespace worker
