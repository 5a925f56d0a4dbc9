// Reading the support chat records: keys a record does not name are skipped,
// a key given twice makes the whole answer unreadable (the strict parser),
// and a null counts as an absent value.

#include "support/support.hpp"

namespace json = common::json;
using json::ObjectReader;
using json::UnknownKeys;
using json::Value;

std::optional<support::Message> json::Record<support::Message>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  support::Message message;
  r.nullable("text", message.text);
  r.nullable("isAnswer", message.is_answer);
  r.nullable("isDeleted", message.is_deleted);
  r.nullable("dateCreated", message.date_created);
  r.nullable("mediaFileName", message.media_file_name);
  r.nullable("externalId", message.external_id);
  if (!r.ok()) return std::nullopt;
  return message;
}

std::optional<support::Chat> json::Record<support::Chat>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  support::Chat chat;
  r.required("chatUuid", chat.chat_uuid);
  r.nullable("name", chat.name);
  r.nullable("lastMessageDateCreated", chat.last_message_date_created);
  r.nullable("isClosed", chat.is_closed);
  r.nullable("chatMessages", chat.chat_messages);
  if (!r.ok()) return std::nullopt;
  return chat;
}

std::optional<support::Chats> json::Record<support::Chats>::read(const Value& value) {
  ObjectReader r(value, {}, UnknownKeys::skip);
  const Value* chats = r.required("chats");
  if (!r.ok()) return std::nullopt;
  auto list = json::read_list<support::Chat>(*chats);
  if (!list) return std::nullopt;
  return support::Chats{std::move(*list)};
}
