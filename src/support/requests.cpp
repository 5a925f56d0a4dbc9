// The support chat requests: list, create, read a chat and its messages, and
// the two kinds of message post.

#include <algorithm>
#include <array>

#include "build_values.hpp"
#include "common/text.hpp"
#include "support/support.hpp"

namespace support {

namespace {

constexpr std::string_view bad_chat_id = "Некорректный идентификатор чата";
constexpr std::string_view closed_chat = "Выберите открытый чат текущего кабинета";
constexpr std::string_view no_form = "Не удалось подготовить вложение";
constexpr std::string_view journal_file_name = "tarvik-connector-diagnostics.txt";

// Compares ASCII ranges directly, so the locale has no influence and a negative char is simply
// refused.
bool hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The trimmed text when it has 1 to `limit` characters (0 allowed with `empty_ok`).
std::optional<std::string_view> within(std::string_view text, std::size_t limit, bool empty_ok) {
  // The result is a view into the caller's text, which must outlive it. The limit counts
  // characters, not bytes, so 100 Cyrillic letters fit a limit of 100 although they take 200 bytes
  // in UTF-8. Text that cannot be counted is refused.
  const std::string_view trimmed = common::trim_white_space(text);
  const auto count = common::count_chars(trimmed);
  if (!count || *count > limit || (*count == 0 && !empty_ok)) return std::nullopt;
  return trimmed;
}

// Shared by the reading requests: builds a support GET, adds the query pairs and parses the JSON
// answer as T. A failure at any step comes back as the error of the result.
template <class T>
common::Result<T> get(const auth::Cabinet& cabinet, const std::string& path,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> query,
                      const common::Deadline& deadline) {
  auto request = cabinet.support_request("GET", path);
  if (!request) return std::unexpected(request.error());
  for (const auto& [key, value] : query) request->query(key, value);
  return auth::fetch_json<T>(std::move(*request), deadline);
}

// The post of a finished form; the request's own failure when it could not be built.
common::Result<auth::Answer> post_form(const auth::Cabinet& cabinet, auth::Form form,
                                       const common::Deadline& deadline) {
  auto request = cabinet.support_request("POST", "message");
  if (!request) return std::unexpected(request.error());
  request->form(std::move(form));
  return std::move(*request).send(deadline);
}

// A description post's answer: a status the service gives only when it
// certainly did not take the description lets it be sent again.
bool certainly_refused(long status) {
  // Any other failure, such as 500, leaves open whether the message was stored, so it must not be
  // added here without certainty: a wrong entry would allow a second post.
  constexpr std::array<long, 5> refused = {400, 401, 403, 404, 422};
  return std::find(refused.begin(), refused.end(), status) != refused.end();
}

// A message without an external id never matches, since an empty optional differs from every
// string.
bool holds_marker(const Chat& chat, const std::string& marker) {
  return std::any_of(chat.chat_messages.begin(), chat.chat_messages.end(),
                     [&marker](const Message& m) { return m.external_id == marker; });
}

}  // namespace

bool valid_chat_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Positions count from 0 here. The id becomes part of request paths, and with only hexadecimal
    // digits and dashes it cannot add a path segment or a query.
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? id[i] != '-' : !hex_digit(id[i])) return false;
  }
  return true;
}

common::Status check_subject(std::string_view subject) {
  if (!within(subject, subject_limit, false)) return common::fail("Введите тему длиной до 100 символов");
  return {};
}

common::Status check_description(std::string_view description) {
  if (!within(description, text_limit, false)) {
    return common::fail("Введите описание длиной до 4000 символов");
  }
  return {};
}

// Depends on the chat id alone, so a repeated attempt, even after a restart, looks for the same
// marker. Changing the prefix would hide descriptions that were posted before.
std::string description_marker(std::string_view chat_id) {
  return "tarvik-connector-first-" + std::string(chat_id);
}

common::Result<std::vector<Chat>> list_chats(const auth::Cabinet& cabinet,
                                             const common::Deadline& deadline) {
  auto answer = get<Chats>(cabinet, "chat/list",
                           {{"widgetKey", build_values::support_widget_key}, {"includeClosed", "true"}},
                           deadline);
  if (!answer) return std::unexpected(answer.error());
  std::vector<Chat> kept;
  for (Chat& chat : answer->chats) {
    // Counts the chats kept, not those read: if the first of 101 is invalid, the other 100 are all
    // returned.
    if (kept.size() == max_chats) break;
    if (valid_chat_id(chat.chat_uuid)) kept.push_back(std::move(chat));
  }
  return kept;
}

common::Result<Chat> create_chat(const auth::Cabinet& cabinet, std::string_view subject,
                                 const common::Deadline& deadline) {
  if (auto checked = check_subject(subject); !checked) return std::unexpected(checked.error());
  const std::string_view name = common::trim_white_space(subject);
  auto request = cabinet.support_request("POST", "chat");
  if (!request) return std::unexpected(request.error());
  request->query("widgetKey", build_values::support_widget_key).query("chatName", name);
  auto chat = auth::fetch_json<Chat>(std::move(*request), deadline);
  if (!chat) return chat;
  // The other requests for a single chat refuse an id of another shape, so a chat that has one
  // could not be used further.
  if (!valid_chat_id(chat->chat_uuid)) return common::fail(std::string(bad_chat_id));
  return chat;
}

common::Result<Chat> load_chat(const auth::Cabinet& cabinet, std::string_view chat_id,
                               const common::Deadline& deadline) {
  if (!valid_chat_id(chat_id)) return common::fail(std::string(bad_chat_id));
  auto chat = get<Chat>(cabinet, "chat/" + std::string(chat_id), {}, deadline);
  if (!chat) return chat;
  // The comparison is exact, including the case of hexadecimal letters, although valid_chat_id
  // accepts both cases.
  if (chat->chat_uuid != chat_id) return common::fail("Не подтверждён чат текущего кабинета");
  return chat;
}

common::Result<std::vector<Message>> load_messages(const auth::Cabinet& cabinet,
                                                   std::string_view chat_id,
                                                   const common::Deadline& deadline) {
  if (!valid_chat_id(chat_id)) return common::fail(std::string(bad_chat_id));
  auto messages = get<std::vector<Message>>(cabinet, "chat/" + std::string(chat_id) + "/messages",
                                            {{"markAsRead", "false"}}, deadline);
  if (!messages) return messages;
  // Deleted messages go before the limit is applied, so that they take no place in it: of 230
  // messages with 20 deleted, 210 remain, the first 10 are dropped and 200 are returned.
  std::erase_if(*messages, [](const Message& m) { return m.is_deleted; });
  if (messages->size() > max_messages) {
    messages->erase(messages->begin(),
                    messages->begin() + static_cast<std::ptrdiff_t>(messages->size() - max_messages));
  }
  return messages;
}

// Holds only what both kinds of post share; the caller still has to add the "type" part and, where
// needed, the marker or the file.
std::optional<auth::Form> message_form(std::string_view chat_id, std::string_view text) {
  auto form = auth::Form::make();
  if (!form || !form->text("chatUuid", chat_id) || !form->text("text", text)) return std::nullopt;
  return form;
}

common::Result<Delivery> send_description(const auth::Cabinet& cabinet, std::string_view chat_id,
                                          std::string_view description, bool& in_flight,
                                          const common::Deadline& deadline) {
  if (auto checked = check_description(description); !checked) {
    return std::unexpected(checked.error());
  }
  const std::string_view text = common::trim_white_space(description);
  // Loaded afresh on each attempt, because the marker search and the closed check both rely on the
  // chat's present content.
  auto chat = load_chat(cabinet, chat_id, deadline);
  if (!chat) return std::unexpected(chat.error());
  const std::string marker = description_marker(chat_id);
  // Comes before the in_flight check, so that an earlier post without an answer is recognised once
  // it shows up. It also comes before the closed check: a description that arrived is reported as
  // found even if the chat was closed since.
  if (holds_marker(*chat, marker)) return Delivery::found;
  if (in_flight) {
    return common::fail(
        "Отправка описания ещё не подтверждена. Обновите чат, чтобы проверить, появилось ли "
        "сообщение");
  }
  if (chat->is_closed) return common::fail(std::string(closed_chat));
  // The form is completed before in_flight is set, so a failure to build it leaves the description
  // free to be sent again.
  auto form = message_form(chat_id, text);
  if (!form || !form->text("type", "TEXT") || !form->text("externalId", marker)) {
    return common::fail(std::string(no_form));
  }
  // Set before the post: if no answer comes, the message may still have arrived, and the flag then
  // stops the next attempt from posting it twice.
  in_flight = true;
  auto answer = post_form(cabinet, std::move(*form), deadline);
  if (!answer) return common::fail("Отправка описания не подтверждена. Проверьте сообщение в чате");
  const long status = answer->status();
  if (status >= 200 && status <= 299) return Delivery::posted;
  // With 422 the flag is cleared and the user can try again; with 500 it stays set, and the next
  // call posts nothing unless it finds the marker. The status is returned as an error in both
  // cases.
  if (certainly_refused(status)) in_flight = false;
  return auth::detail::http_status(status);
}

common::Status send_message(const auth::Cabinet& cabinet, std::string_view chat_id,
                            std::string_view text, const diagnostics::Journal* journal,
                            const common::Deadline& deadline) {
  const std::string_view trimmed = common::trim_white_space(text);
  // Confirms the chat and its open state before the text is checked, so a closed chat is reported
  // even when the text is invalid too.
  auto chat = load_chat(cabinet, chat_id, deadline);
  if (!chat) return std::unexpected(chat.error());
  if (chat->is_closed) return common::fail(std::string(closed_chat));
  // An empty text passes only when a journal goes with it; the upper limit applies in both cases.
  if (!within(trimmed, text_limit, journal != nullptr)) {
    return common::fail("Введите сообщение длиной до 4000 символов");
  }
  auto form = message_form(chat_id, trimmed);
  if (!form) return common::fail(std::string(no_form));
  if (journal != nullptr) {
    // The journal is exported before anything is posted, so a failed export leaves no partial
    // message in the chat.
    auto exported = journal->export_text();
    if (!exported) return std::unexpected(exported.error());
    if (!form->text("type", "FILE") ||
        !form->file("file", journal_file_name, "text/plain", *exported)) {
      return common::fail(std::string(no_form));
    }
  } else if (!form->text("type", "TEXT")) {
    return common::fail(std::string(no_form));
  }
  auto answer = post_form(cabinet, std::move(*form), deadline);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status() < 200 || answer->status() > 299) {
    return auth::detail::http_status(answer->status());
  }
  // A 2xx status alone is not enough: the body must also parse as JSON. Its content is not used.
  auto body = auth::read_json<common::json::Value>(*answer);
  if (!body) return std::unexpected(body.error());
  return {};
}

}  // namespace support
