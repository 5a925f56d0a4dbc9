// The sales stage: each new sale document becomes a finished retail order,
// and the cursor moves past it only once the stored order was verified.

#include <fmt/format.h>

#include "exchange/exchange.hpp"
#include "exchange/fetch.hpp"

namespace exchange {

namespace {

using detail::fetch;

// Takes one sale through in an order that allows repeating it. Until the cursor is saved, any
// failure leaves the sale to the next run, where its unchanged external id leads sync_sale to the
// order already stored instead of a second one.
common::Status handle_sale(const auth::Cabinet& cabinet, const config::Settings& settings,
                           const ambrova::Sale& sale, LoadedState& state, ObjectEntry& entry,
                           Summary& summary, const common::Deadline& deadline) {
  const std::string id = external_id(settings, sale.acct);
  auto lines = retail_lines(settings, sale);
  if (!lines) {
    // The document number is added here because the messages of retail_lines do not say which sale
    // they belong to.
    return common::fail(fmt::format("Розничный документ №{}: {}", sale.acct, lines.error().message));
  }
  // The sold SKUs are marked before the lookup, so their stock is sent again
  // even when the stage stops at this sale. SKUs marked already leave the
  // file as it is, and a whole state is not written again for nothing.
  const std::size_t marked = state.state.dirty_skus.size();
  mark_sold_skus(sale.lines, settings, state.state);
  if (state.state.dirty_skus.size() != marked) {
    if (auto saved = save_state(state); !saved) return saved;
  }
  // Known before anything is sent, so that another scope never resends it.
  if (auto noted = entry.sales_going_out(); !noted) return noted;
  if (auto synced = sync_sale(cabinet, settings, sale, id, *lines, deadline); !synced) return synced;
  // The cursor moves only after verification and is saved for each sale, not for each batch. If
  // saving fails, the file keeps the old cursor and the next run looks this sale up again.
  state.state.sales_cursor = sale.last_id;
  if (auto saved = save_state(state); !saved) return saved;
  ++summary.sales;
  return {};
}

}  // namespace

// Asks for up to 10 rows although one is expected, so that duplicates can show up. Two exact
// matches are an error, because choosing either would hide the other.
common::Result<std::optional<RemoteOrder>> find_retail_order(const auth::Cabinet& cabinet,
                                                             const config::Settings& settings,
                                                             const std::string& external_id,
                                                             const common::Deadline& deadline) {
  auto request = cabinet.request("GET", "api/order/find");
  if (!request) return std::unexpected(request.error());
  request->query("type", "RETAIL")
      .query("service", "OTHER")
      .query("externalOrderId", external_id)
      .query("organizationId", std::to_string(settings.organization_id))
      .query("page", "1")
      .query("limit", "10");
  auto page = fetch<Page<RemoteOrder>>(std::move(request), deadline);
  if (!page) return std::unexpected(page.error());
  std::optional<RemoteOrder> found;
  for (auto& row : page->rows) {
    // The row must carry exactly this id; rows the search returned for another reason are ignored.
    if (row.external_order_id != external_id) continue;
    if (found) return common::fail("В Tarvik обнаружены дубли розничного заказа");
    found = std::move(row);
  }
  return found;
}

// Looks before it creates, so calling it again for the same sale does not post a second order once
// the first can be found.
common::Status sync_sale(const auth::Cabinet& cabinet, const config::Settings& settings,
                         const ambrova::Sale& sale, const std::string& external_id,
                         const std::vector<RemoteLine>& lines, const common::Deadline& deadline) {
  auto found = find_retail_order(cabinet, settings, external_id, deadline);
  if (!found) return std::unexpected(found.error());
  if (*found) {
    // The found row serves only for its id; the check runs on the order read in full. An order
    // that differs from the sale is reported, not replaced or posted again.
    auto order = fetch<RemoteOrder>(cabinet.request("GET", order_path((*found)->id)), deadline);
    if (!order) return std::unexpected(order.error());
    return verify_sale(settings, external_id, lines, *order);
  }
  // The date is converted only for a new order, so a sale whose order already exists is not
  // refused because of its date.
  auto created = created_date(sale.sale_date, settings.sql_utc_offset_minutes);
  if (!created) return std::unexpected(created.error());
  auto body = common::json::dump_compact(order_body(settings, external_id, *created, lines));
  if (!body) return common::fail("Не удалось подготовить розничный заказ");
  auto request = cabinet.request("POST", "api/order/");
  if (!request) return std::unexpected(request.error());
  request->json(std::string_view(*body));
  auto order = fetch<RemoteOrder>(std::move(request), deadline);
  if (!order) return std::unexpected(order.error());
  // The service's answer to the POST is checked like a found order; an accepted request alone does
  // not let the cursor move.
  return verify_sale(settings, external_id, lines, *order);
}

common::Status transfer_sales(const auth::Cabinet& cabinet, ambrova::SqlClient& sql,
                              const config::Settings& settings, LoadedState& state,
                              ObjectEntry& entry, Summary& summary,
                              const common::Deadline& deadline) {
  // Without a cursor, the run only stores the anchor and sends nothing. Batches start with the
  // next run, from that anchor.
  if (!state.state.sales_cursor) {
    auto anchor = ambrova::sales_anchor(sql, settings.source_object, deadline);
    if (!anchor) return std::unexpected(anchor.error());
    state.state.sales_cursor = *anchor;
    return save_state(state);
  }
  for (int batch = 0; batch < sale_batches_per_run; ++batch) {
    // The cursor is read afresh for each batch because handle_sale has moved it; with the old
    // value the same sales would come back.
    auto sales = ambrova::sale_batch(sql, settings.source_object, *state.state.sales_cursor, deadline);
    if (!sales) return std::unexpected(sales.error());
    // An empty batch means the sales have caught up, so carried_over stays unset and the stock
    // stage may run.
    if (sales->empty()) return {};
    for (const auto& sale : *sales) {
      if (auto handled = handle_sale(cabinet, settings, sale, state, entry, summary, deadline); !handled) {
        return handled;
      }
    }
  }
  // Reached after 10 batches that all had sales in them. Whether more are waiting is not checked:
  // if the tenth was the last, the next run simply finds an empty batch.
  summary.carried_over = true;
  return {};
}

}  // namespace exchange
