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

common::Status write_new_document(const auth::Cabinet& cabinet, const ReserveInputs& inputs,
                                  const RemoteOrder& listed, const std::filesystem::path& folder,
                                  Summary& summary, const common::Deadline& deadline) {
  // The page may be out of date by the time its order gets its turn, so the order is read again by
  // itself, and the document is made from this copy.
  auto reread = detail::fetch<RemoteOrder>(cabinet.request("GET", order_path(listed.id)), deadline);
  if (!reread) return std::unexpected(reread.error());
  if (!same_listing(listed, *reread)) {
    return common::fail("Заказ маркетплейса изменился. Повторим при следующем обмене");
  }
  // The text is ready before the folder is made, so an order that cannot become a document leaves
  // nothing on disk.
  auto xml = reserve_xml(*reread, inputs.goods_by_product, inputs.good_codes, inputs.codes);
  if (!xml) return std::unexpected(xml.error());
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return common::fail("Не удалось создать папку документа резерва");
  // write_document fails rather than replace a document already there, and only a saved one is
  // counted.
  if (auto written = write_document(folder, *xml); !written) return written;
  ++summary.documents;
  return {};
}

// The system clock may tick finer than SystemTime, so the conversion is made explicit.
common::SystemTime now_utc() {
  return std::chrono::time_point_cast<common::SystemTime::duration>(std::chrono::system_clock::now());
}

// One run of the stage: the record of written orders, and the first failure
// while every other order still gets its turn.
class ReserveRun {
 public:
  // Keeps references to all arguments but the record, so they must outlive the run. The record is
  // moved in and changed here.
  ReserveRun(const auth::Cabinet& cabinet, const config::Settings& settings,
             const std::filesystem::path& data_dir, const ReserveInputs& inputs,
             ReserveRecord record, Summary& summary, const common::Deadline& deadline)
      : cabinet_(cabinet), settings_(settings), data_dir_(data_dir), inputs_(inputs),
        record_path_(reserve_record_path(data_dir, settings)), record_(std::move(record)),
        summary_(summary), deadline_(deadline) {}

  void order(const RemoteOrder& listed) { keep(handle(listed)); }
  // Keeps the first failure and drops later ones; result() returns it once the orders have had
  // their turn.
  void keep(const common::Status& status) {
    if (!status && !failure_) failure_ = status.error();
  }

  // Saves what the listing refreshed; forgets old orders only after a whole
  // listing, when every order still listed has been seen.
  void finish(bool listed_whole) {
    // The flag may already be set by orders noted earlier, so the save below covers both those and
    // the forgotten ones.
    if (listed_whole && record_.forget_old(now_utc())) record_changed_ = true;
    if (record_changed_) keep(save_record());
  }

  [[nodiscard]] common::Status result() const {
    if (failure_) return std::unexpected(*failure_);
    return {};
  }

 private:
  // Settles one listed order: passed over, marked inactive, found already written, or written now.
  // The pending count takes in active orders whether or not their document exists.
  common::Status handle(const RemoteOrder& listed) {
    if (!reservable(listed, settings_)) return {};
    const auto folder = order_folder(data_dir_, settings_, listed.id);
    const bool written = record_.has(listed.id);
    // Refreshed before the status is looked at, so an ended order also stays in the record while
    // the service still lists it.
    if (written && record_.note(listed.id, now_utc())) record_changed_ = true;
    // mark_inactive does nothing without a document, so an order that ended before one was written
    // passes without failure.
    if (!active_status(listed)) return mark_inactive(folder);
    ++summary_.pending;
    // This also finds a document under its inactive name, so an order that becomes active again
    // gets no second one.
    if (has_document(folder)) {
      // A document written before its order reached the record.
      if (record_.note(listed.id, now_utc())) record_changed_ = true;
      return {};
    }
    // The record says a document was written, so one since taken out of the folder is not made
    // again.
    if (written) return {};
    if (auto made = write_new_document(cabinet_, inputs_, listed, folder, summary_, deadline_); !made) {
      return made;
    }
    // The document first, then the record: a crash between them leaves a
    // file that the next run recognises. A failed save is tried again at
    // the end of the stage.
    record_.note(listed.id, now_utc());
    // Set before saving, since save_record clears it only on success: after a failure finish()
    // still sees a change to save.
    record_changed_ = true;
    return save_record();
  }

  common::Status save_record() {
    if (auto saved = config::save_json(record_path_, record_); !saved) return saved;
    record_changed_ = false;
    return {};
  }

  const auth::Cabinet& cabinet_;
  const config::Settings& settings_;
  const std::filesystem::path& data_dir_;
  const ReserveInputs& inputs_;
  std::filesystem::path record_path_;
  ReserveRecord record_;
  bool record_changed_ = false;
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

// The folder, the inputs and the record must be ready before the first page is asked for; a
// failure in any of them ends the stage with no order touched. From then on failures are gathered
// in the run, and finish() is reached however the listing ends.
common::Status reserves(const auth::Cabinet& cabinet, ambrova::SqlClient& sql,
                        const config::Settings& settings, const std::filesystem::path& data_dir,
                        Summary& summary, const common::Deadline& deadline) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir / reserve_root / settings.scope(), ec);
  if (ec) return common::fail("Не удалось создать папку резервов");
  auto inputs = read_inputs(sql, settings, deadline);
  if (!inputs) return std::unexpected(inputs.error());
  auto record = config::load_json<ReserveRecord>(reserve_record_path(data_dir, settings));
  if (!record) return std::unexpected(record.error());
  ReserveRun run(cabinet, settings, data_dir, *inputs, std::move(*record), summary, deadline);
  // Taken once, so the pages share one lower bound; a bound that moved between requests could
  // shift orders from page to page.
  const std::string since = modified_since(now_utc());
  bool listed_whole = false;
  for (int page = 1; page <= reserve_pages && !deadline.expired(); ++page) {
    auto listed = list_page(cabinet, settings, since, page, deadline);
    if (!listed) {
      // Orders from earlier pages keep their results; the listing is not whole, so nothing is
      // forgotten.
      run.keep(std::unexpected(listed.error()));
      break;
    }
    // Each order on its own: one that cannot be written holds up no other.
    for (const auto& order : listed->rows) {
      if (deadline.expired()) break;
      run.order(order);
    }
    // A page below the limit is the last. With a limit of 100, 230 orders come as 100, 100 and 30,
    // and exactly 200 need a third, empty page. If time ran out during this page, some of its
    // orders may not have been noted, so the listing does not count as whole.
    if (listed->rows.size() < static_cast<std::size_t>(reserve_page_size)) {
      listed_whole = !deadline.expired();
      break;
    }
    // A full page at the last allowed number may have more behind it, so this is reported as a
    // failure and old entries stay in the record.
    if (page == reserve_pages) run.keep(common::fail("Слишком много FBS-заказов за период проверки"));
  }
  run.finish(listed_whole);
  return run.result();
}

}  // namespace exchange
