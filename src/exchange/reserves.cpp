// The reserves stage: reads the active FBS orders of the last week and
// writes one reserve document per new order.

#include "exchange/exchange.hpp"
#include "common/text.hpp"
#include "exchange/fetch.hpp"

namespace exchange {

namespace {

// Each table is narrowed to one ID, so a missing object, partner or user leaves no row at all. The
// parameters go in that order.
constexpr std::string_view codes_statement =
    "SELECT o.Code AS ObjectCode, p.Code AS PartnerCode, u.Code AS UserCode\n"
    "            FROM dbo.Objects o CROSS JOIN dbo.Partners p CROSS JOIN dbo.Users u\n"
    "            WHERE o.ID=@P1 AND p.ID=@P2 AND u.ID=@P3";

// Returns only goods whose code identifies them: not deleted, not blank, and shared with no other
// good that is not deleted. The rest are simply absent from the rows, which read_inputs finds by
// counting. The ids travel as one XML parameter, so the statement stays the same for any number of
// goods.
constexpr std::string_view goods_statement =
    "DECLARE @goods xml = CAST(@P1 AS xml);\n"
    "             SELECT g.ID, g.Code FROM dbo.Goods g\n"
    "             JOIN @goods.nodes('/m/i') AS ids(n) ON g.ID = ids.n.value('(text())[1]', 'int')\n"
    "             WHERE ISNULL(g.Deleted,0)=0 AND NULLIF(LTRIM(RTRIM(g.Code)), N'') IS NOT NULL\n"
    "                 AND NOT EXISTS (\n"
    "                   SELECT 1 FROM dbo.Goods duplicate\n"
    "                   WHERE ISNULL(duplicate.Deleted,0)=0 AND duplicate.ID<>g.ID AND duplicate.Code=g.Code\n"
    "                 )";

// What the documents of one run are made from.
struct ReserveInputs {
  // From the service's product id to the good id, the reverse of the mapping in the settings.
  std::map<std::uint64_t, std::int32_t> goods_by_product;
  std::map<std::int32_t, std::string> good_codes;
  ReserveCodes codes;
};

// Copies the text into its own string, so the codes do not depend on the query's rows.
common::Result<std::string> stored_text(const ambrova::SqlRow& row, std::string_view column) {
  auto text = ambrova::required_text(row, column);
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

common::Result<std::map<std::int32_t, std::string>> read_good_codes(
    ambrova::SqlClient& sql, const std::vector<std::int32_t>& goods, const common::Deadline& deadline) {
  auto rows = ambrova::run_query(sql, goods_statement, {ambrova::mapping_xml(goods)}, deadline);
  if (!rows) return std::unexpected(rows.error());
  std::map<std::int32_t, std::string> codes;
  for (const auto& row : *rows) {
    auto id = ambrova::required_i32(row, "ID");
    if (!id) return std::unexpected(id.error());
    auto code = ambrova::required_text(row, "Code");
    if (!code) return std::unexpected(code.error());
    // Keyed by good id, so the map's size can be compared with the number of goods asked for.
    codes[*id] = std::string(common::trim_white_space(*code));
  }
  return codes;
}

// Reads what the documents need from the database once, before the first order, so the documents
// of one run share the same codes.
common::Result<ReserveInputs> read_inputs(ambrova::SqlClient& sql, const config::Settings& settings,
                                          const common::Deadline& deadline) {
  ReserveInputs inputs;
  std::vector<std::int32_t> goods;
  for (const auto& [good_id, link] : settings.mapping) {
    inputs.goods_by_product[link.product_id] = good_id;
    goods.push_back(good_id);
  }
  auto code_rows = ambrova::run_query(
      sql, codes_statement,
      {settings.source_object, settings.reserve_partner_id, settings.reserve_user_id}, deadline);
  if (!code_rows) return std::unexpected(code_rows.error());
  if (code_rows->empty()) {
    return common::fail("Объект, контрагент или сотрудник резерва отсутствует в Ambrova");
  }
  auto good_codes = read_good_codes(sql, goods, deadline);
  if (!good_codes) return std::unexpected(good_codes.error());
  // With goods 5, 6 and 7 mapped, and 6 and 7 sharing a code, only 5 comes back: 1 against 3 stops
  // the stage, even if no order holds those goods.
  if (good_codes->size() != goods.size()) {
    return common::fail("Для резерва каждому товару нужен уникальный непустой код Ambrova");
  }
  inputs.good_codes = std::move(*good_codes);
  const auto& first = code_rows->front();
  auto object = stored_text(first, "ObjectCode");
  if (!object) return std::unexpected(object.error());
  auto partner = stored_text(first, "PartnerCode");
  if (!partner) return std::unexpected(partner.error());
  auto user = stored_text(first, "UserCode");
  if (!user) return std::unexpected(user.error());
  inputs.codes = {std::move(*object), std::move(*partner), std::move(*user)};
  return inputs;
}

// The order re-read and its document built, checked against the listing.
common::Result<std::string> document_text(const auth::Cabinet& cabinet, const ReserveInputs& inputs,
                                          const RemoteOrder& listed, const common::Deadline& deadline) {
  auto reread = detail::fetch<RemoteOrder>(cabinet.request("GET", order_path(listed.id)), deadline);
  if (!reread) return std::unexpected(reread.error());
  if (!same_listing(listed, *reread)) {
    return common::fail("Заказ маркетплейса изменился. Повторим при следующем обмене");
  }
  return reserve_xml(*reread, inputs.goods_by_product, inputs.good_codes, inputs.codes);
}

// The system clock may tick finer than SystemTime, so the conversion is made explicit.
common::SystemTime now_utc() {
  return std::chrono::time_point_cast<common::SystemTime::duration>(std::chrono::system_clock::now());
}

struct LoadedRecord {
  std::filesystem::path path;
  ReserveRecord record;
};

// The record of the settings' cabinet; when its file is missing, what the
// folders still show (nothing on the first run), saved before any document
// is written: from then on the record alone says which orders were written,
// whatever a write that failed left in an order's folder.
common::Result<LoadedRecord> load_record(const std::filesystem::path& data_dir,
                                         const config::Settings& settings, common::SystemTime now) {
  LoadedRecord loaded{reserve_record_path(data_dir, settings), {}};
  std::error_code ec;
  if (!std::filesystem::exists(loaded.path, ec) && !ec) {
    loaded.record = record_from_folders(data_dir, now);
    if (auto saved = config::save_json(loaded.path, loaded.record); !saved) {
      return std::unexpected(saved.error());
    }
    return loaded;
  }
  auto record = load_record_file<ReserveRecord>(loaded.path);
  if (!record) return std::unexpected(record.error());
  loaded.record = std::move(*record);
  return loaded;
}

// One run of the stage: the record of written orders, and the first failure
// while every other order still gets its turn.
class ReserveRun {
 public:
  ReserveRun(const auth::Cabinet& cabinet, const config::Settings& settings,
             const std::filesystem::path& data_dir, const ReserveInputs& inputs,
             LoadedRecord record, Summary& summary, const common::Deadline& deadline)
      : cabinet_(cabinet), settings_(settings), data_dir_(data_dir), scope_(settings.scope()),
        inputs_(inputs), record_path_(std::move(record.path)), record_(std::move(record.record)),
        summary_(summary), deadline_(deadline) {}

  void order(const RemoteOrder& listed) { keep(handle(listed)); }
  // Keeps the first failure and drops later ones; result() returns it once the orders have had
  // their turn.
  void keep(const common::Status& status) {
    if (!status && !failure_) failure_ = status.error();
  }

  // Saves what the run changed, bounded by count: an order is forgotten only
  // when many were listed after it, never by the clock alone.
  void finish() {
    if (record_.bound(listed_)) record_changed_ = true;
    if (record_changed_) keep(save_record());
  }

  [[nodiscard]] common::Status result() const {
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

 private:
  common::Status handle(const RemoteOrder& listed) {
    if (!reservable(listed, settings_)) return {};
    const std::uint64_t id = listed.id;
    listed_.insert(id);
    if (record_.note(id, now_utc())) record_changed_ = true;
    if (!active_status(listed)) return set_aside(id);
    ++summary_.pending;
    const auto recorded = record_.orders.find(id);
    if (recorded != record_.orders.end() && !recorded->second.pending.empty()) {
      return place_pending(id, recorded->second);
    }
    if (has_document(order_folder(data_dir_, scope_, id))) {
      // A document the record does not hold (one of an older record, or of
      // a lost one): it is here.
      if (recorded == record_.orders.end()) {
        record_.add(id, now_utc(), scope_);
        record_changed_ = true;
      }
      return {};
    }
    if (recorded != record_.orders.end()) return {};
    return write_new(listed);
  }

  // The document is recorded under its temporary name before it is given the
  // name the import utility takes: a stop between them leaves a recorded
  // file that the next run places, wherever the scope is then.
  common::Status write_new(const RemoteOrder& listed) {
    auto xml = document_text(cabinet_, inputs_, listed, deadline_);
    if (!xml) return std::unexpected(xml.error());
    const auto folder = order_folder(data_dir_, scope_, listed.id);
    if (!platform::create_private_folders(folder)) {
      return common::fail("Не удалось создать папку документа резерва");
    }
    auto document = prepare_document(folder, *xml);
    if (!document) return std::unexpected(document.error());
    record_.add(listed.id, now_utc(), scope_, document->path().filename().string());
    if (auto saved = save_record(); !saved) {
      // Unrecorded, the document is removed with its temporary file.
      record_.orders.erase(listed.id);
      return saved;
    }
    const Placed placed = place_document(*document, folder);
    record_.orders.at(listed.id).pending.clear();
    record_changed_ = true;
    if (placed == Placed::placed) {
      ++summary_.documents;
      return {};
    }
    if (placed == Placed::failed) {
      // Nothing importable came of it: the order may be written again once
      // the record says so. Until then the saved record names the prepared
      // file, which stays for the next run to place.
      record_.orders.erase(listed.id);
      if (auto saved = save_record(); !saved) {
        document->keep();
        keep(saved);
      }
    }
    return common::fail("Документ резерва уже создан или не может быть сохранён");
  }

  // A recorded document that a stop left under its temporary name.
  common::Status place_pending(std::uint64_t id, ReserveEntry& entry) {
    auto placed = place_recorded(order_folder(data_dir_, entry.scope, id), entry.pending);
    if (!placed) return std::unexpected(placed.error());
    entry.pending.clear();
    record_changed_ = true;
    if (*placed) ++summary_.documents;
    return {};
  }

  // An order that ended: its document is set aside in the folder it was
  // written to, and in this scope's folder.
  common::Status set_aside(std::uint64_t id) {
    const auto here = order_folder(data_dir_, scope_, id);
    const auto recorded = record_.orders.find(id);
    if (recorded == record_.orders.end() || recorded->second.scope.empty()) return mark_inactive(here);
    ReserveEntry& entry = recorded->second;
    const auto there = order_folder(data_dir_, entry.scope, id);
    if (!entry.pending.empty()) {
      // Never importable: no document to set aside.
      std::error_code ec;
      std::filesystem::remove(there / entry.pending, ec);
      entry.pending.clear();
      record_changed_ = true;
    }
    if (there != here) {
      if (auto marked = mark_inactive(there); !marked) return marked;
    }
    return mark_inactive(here);
  }

  common::Status save_record() {
    if (auto saved = config::save_json(record_path_, record_); !saved) return saved;
    record_changed_ = false;
    return {};
  }

  const auth::Cabinet& cabinet_;
  const config::Settings& settings_;
  const std::filesystem::path& data_dir_;
  const std::string scope_;
  const ReserveInputs& inputs_;
  std::filesystem::path record_path_;
  ReserveRecord record_;
  bool record_changed_ = false;
  std::set<std::uint64_t> listed_;
  Summary& summary_;
  const common::Deadline& deadline_;
  std::optional<common::Error> failure_;
};

common::Result<Page<RemoteOrder>> list_page(const auth::Cabinet& cabinet,
                                            const config::Settings& settings,
                                            const std::string& since, int page,
                                            const common::Deadline& deadline) {
  // When the request could not be made, the query is skipped and the failed result goes on to
  // fetch.
  auto request = cabinet.request("GET", "api/order/find");
  if (request) {
    request->query("type", "FBS")
        .query("organizationId", std::to_string(settings.organization_id))
        .query("warehouseId", std::to_string(settings.warehouse_id))
        .query("modifiedDate", since)
        .query("page", std::to_string(page))
        .query("limit", std::to_string(reserve_page_size));
  }
  return detail::fetch<Page<RemoteOrder>>(std::move(request), deadline);
}

}  // namespace

common::Status reserves(const auth::Cabinet& cabinet, ambrova::SqlClient& sql,
                        const config::Settings& settings, const std::filesystem::path& data_dir,
                        Summary& summary, const common::Deadline& deadline) {
  // Owner-only whatever the umask, as every folder of the program.
  if (!platform::create_private_folders(data_dir / reserve_root / settings.scope())) {
    return common::fail("Не удалось создать папку резервов");
  }
  auto inputs = read_inputs(sql, settings, deadline);
  if (!inputs) return std::unexpected(inputs.error());
  auto record = load_record(data_dir, settings, now_utc());
  if (!record) return std::unexpected(record.error());
  ReserveRun run(cabinet, settings, data_dir, *inputs, std::move(*record), summary, deadline);
  const std::string since = modified_since(now_utc());
  for (int page = 1; page <= reserve_pages && !deadline.expired(); ++page) {
    auto listed = list_page(cabinet, settings, since, page, deadline);
    if (!listed) {
      run.keep(std::unexpected(listed.error()));
      break;
    }
    // Each order on its own: one that cannot be written holds up no other.
    for (const auto& order : listed->rows) {
      if (deadline.expired()) break;
      run.order(order);
    }
    if (listed->rows.size() < static_cast<std::size_t>(reserve_page_size)) break;
    if (page == reserve_pages) run.keep(common::fail("Слишком много FBS-заказов за период проверки"));
  }
  run.finish();
  return run.result();
}

}  // namespace exchange
