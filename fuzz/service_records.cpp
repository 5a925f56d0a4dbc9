// The records read from the service's answers: any strict JSON value is read
// as each of them (orders, pages of orders, stock results, tokens, the user,
// the application data, pages of products and their labels, the support
// chats and messages) without a fault.

#include "auth/auth.hpp"
#include "exchange/exchange.hpp"
#include "exchange/records.hpp"
#include "exchange/stock.hpp"
#include "fuzz_support.hpp"
#include "products/catalog.hpp"
#include "support/support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = common::json::parse_strict(fuzz::text(data, size));
  if (!value) return 0;
  using common::json::Record;
  (void)Record<exchange::RemoteOrder>::read(*value);
  (void)Record<exchange::Page<exchange::RemoteOrder>>::read(*value);
  (void)Record<exchange::StockResult>::read(*value);
  (void)Record<exchange::StockAnswer>::read(*value);
  (void)Record<auth::Tokens>::read(*value);
  (void)Record<auth::User>::read(*value);
  (void)exchange::read_destinations(*value, 42);
  if (auto page = Record<products::Page>::read(*value)) {
    for (const auto& product : page->rows) {
      if (product.label().size() > 120) __builtin_trap();
    }
  }
  if (auto chats = Record<support::Chats>::read(*value)) {
    for (const auto& chat : chats->chats) (void)support::valid_chat_id(chat.chat_uuid);
  }
  (void)Record<support::Chat>::read(*value);
  (void)Record<std::vector<support::Message>>::read(*value);
  auth::detail::wipe_texts(*value);
  return 0;
}
