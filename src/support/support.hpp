#pragma once
// The support chat of the signed-in cabinet: its records, the chat id rule
// and the requests to the customer side of the service's chat widget. Every
// operation runs in the worker, one at a time.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth.hpp"
#include "common/deadline.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "diagnostics/diagnostics.hpp"
#include "support/records.hpp"

namespace support {

// The answer of the chat list.
struct Chats {
  std::vector<Chat> chats;
};

inline constexpr std::size_t max_chats = 100;
inline constexpr std::size_t max_messages = 200;
inline constexpr std::size_t subject_limit = 100;  // characters, after trimming
inline constexpr std::size_t text_limit = 4000;    // characters, after trimming

// 36 characters: "-" at 9, 14, 19 and 24 (counting from 1), hexadecimal digits elsewhere.
bool valid_chat_id(std::string_view id);
// "tarvik-connector-first-" and the chat id: the externalId of a first description.
std::string description_marker(std::string_view chat_id);

// The trimmed subject has 1 to 100 characters, else "Введите тему длиной до 100 символов".
common::Status check_subject(std::string_view subject);
// The trimmed description has 1 to 4000 characters, else "Введите описание длиной до 4000 символов".
common::Status check_description(std::string_view description);

// The chats with a valid id, at most the first 100 in answer order.
common::Result<std::vector<Chat>> list_chats(const auth::Cabinet& cabinet,
                                             const common::Deadline& deadline);
// A new chat with the trimmed subject (1 to 100 characters).
common::Result<Chat> create_chat(const auth::Cabinet& cabinet, std::string_view subject,
                                 const common::Deadline& deadline);
// The chat of that id, confirmed by the answer's own id.
common::Result<Chat> load_chat(const auth::Cabinet& cabinet, std::string_view chat_id,
                               const common::Deadline& deadline);
// The messages that are not deleted, at most the last 200 in answer order.
common::Result<std::vector<Message>> load_messages(const auth::Cabinet& cabinet,
                                                   std::string_view chat_id,
                                                   const common::Deadline& deadline);

// The parts "chatUuid" and "text" of a message post; nothing when libcurl
// could not build them.
std::optional<auth::Form> message_form(std::string_view chat_id, std::string_view text);

// How a first description reached the chat.
enum class Delivery {
  posted,  // posted now and accepted
  found,   // already in the chat: nothing was posted
};

// Sends the first description of a chat at most once. `in_flight` is true
// while a post was handed to the service and its arrival is not confirmed;
// then nothing is posted until the description shows up in the chat (found
// by its marker) or the service certainly refused it.
common::Result<Delivery> send_description(const auth::Cabinet& cabinet, std::string_view chat_id,
                                          std::string_view description, bool& in_flight,
                                          const common::Deadline& deadline);

// Posts a text, or with the journal its export as the file
// "tarvik-connector-diagnostics.txt" (the text may then be empty).
common::Status send_message(const auth::Cabinet& cabinet, std::string_view chat_id,
                            std::string_view text, const diagnostics::Journal* journal,
                            const common::Deadline& deadline);

}  // namespace support

template <>
struct common::json::Record<support::Message> {
  static std::optional<support::Message> read(const Value& value);
};
template <>
struct common::json::Record<support::Chat> {
  static std::optional<support::Chat> read(const Value& value);
};
template <>
struct common::json::Record<support::Chats> {
  static std::optional<support::Chats> read(const Value& value);
};
