// Reading the support chat records: keys a record does not name are skipped,
// a key given twice makes the whole answer unreadable (the strict parser),
// and a null counts as an absent value.

#include "support/support.hpp"

namespace json = common::json;
using json::ObjectReader;
using json::UnknownKeys;
using json::Value;

namespace {

// A boolean that only an explicit true sets.
void read_flag(ObjectReader& r, std::string_view key, bool& out) {
  const Value* v = r.optional(key);
  if (v == nullptr || v->is_null()) return;
  if (!json::read(*v, out)) r.refuse();
}

template <class T>
std::optional<std::vector<T>> read_list(const Value& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<T> items;
  items.reserve(value.size());
  for (const Value& element : value) {
    auto item = json::Record<T>::read(element);
    if (!item) return std::nullopt;
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

std::optional<support::Message> json::Record<support::Message>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  support::Message message;
  r.optional("text", message.text);
  read_flag(r, "isAnswer", message.is_answer);
  read_flag(r, "isDeleted", message.is_deleted);
  r.optional("dateCreated", message.date_created);
  r.optional("mediaFileName", message.media_file_name);
  r.optional("externalId", message.external_id);
  if (!r.ok()) return std::nullopt;
  return message;
}

std::optional<support::Chat> json::Record<support::Chat>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  support::Chat chat;
  r.required("chatUuid", chat.chat_uuid);
  r.optional("name", chat.name);
  r.optional("lastMessageDateCreated", chat.last_message_date_created);
  read_flag(r, "isClosed", chat.is_closed);
  if (const Value* messages = r.optional("chatMessages"); messages && !messages->is_null()) {
    auto list = read_list<support::Message>(*messages);
    if (!list) return std::nullopt;
    chat.chat_messages = std::move(*list);
  }
  if (!r.ok()) return std::nullopt;
  return chat;
}

std::optional<support::Chats> json::Record<support::Chats>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  const Value* chats = r.required("chats");
  if (!r.ok()) return std::nullopt;
  auto list = read_list<support::Chat>(*chats);
  if (!list) return std::nullopt;
  return support::Chats{std::move(*list)};
}

std::optional<std::vector<support::Message>> json::Record<std::vector<support::Message>>::read(
    const Value& value) {
  return read_list<support::Message>(value);
}
