/*
 * Turns the worker's support answers into changes of the panel's state, and makes the short texts
 * and input checks that the drawing code uses. `SupportPanel::apply_event` ends the busy state and
 * visits the event with Apply, which edits the panel through a reference. An overload may return a
 * follow-up request; it goes back to the caller, and nothing is sent here.
 */
#include "desktop/support_panel.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "common/text.hpp"
#include "desktop/widgets.hpp"
#include "support/support.hpp"

namespace desktop {

namespace {

using Follow = std::optional<SupportRequest>;

struct Apply {
  SupportPanel& panel;

  Follow operator()(support_event::ChatList&& list) const {
    panel.chats = std::move(list.chats);
    panel.chats_loaded = true;
    panel.new_question_blocked = false;
    return std::nullopt;
  }
  // Shows a chat with its messages; the composer belongs to the chat it was written for.
  void open_chat(support::Chat chat, std::vector<support::Message> messages) const {
    // Compared before open_chat is replaced below: reloading the same chat keeps a half-written
    // message, while another chat starts with an empty composer.
    if (!panel.open_chat || panel.open_chat->chat_uuid != chat.chat_uuid) panel.composer.clear();
    for (support::Chat& listed : panel.chats) {
      // Keeps the list's copy in step, so its title and open or closed state match the chat just
      // received.
      if (listed.chat_uuid == chat.chat_uuid) listed = chat;
    }
    panel.open_chat = std::move(chat);
    panel.messages = std::move(messages);
    panel.scroll_to_latest = true;
    panel.view = SupportView::chat;
    panel.journal_confirmation = false;
  }

  Follow operator()(support_event::ChatCreated&& created) const {
    std::erase_if(panel.chats, [&](const support::Chat& chat) {
      return chat.chat_uuid == created.chat.chat_uuid;
    });
    panel.chats.insert(panel.chats.begin(), created.chat);
    // Copied first, because the chat is moved away on the next line and the follow-up request
    // still needs its id.
    const std::string id = created.chat.chat_uuid;
    open_chat(std::move(created.chat), {});
    // Makes an owned copy, since the field it is trimmed from is cleared before the text is used.
    const std::string description(common::trim_white_space(panel.description));
    panel.subject.clear();
    panel.description.clear();
    if (created.description_failure) {
      // Sending the composer later delivers the description.
      panel.composer = description;
      panel.status = fmt::format("Чат создан. Не удалось отправить сообщение. {}",
                                 *created.description_failure);
      return std::nullopt;
    }
    return support_request::OpenChat{id};
  }
  Follow operator()(support_event::CreateUnconfirmed&& unconfirmed) const {
    // Stays set until a ChatList arrives, so the user sees the refreshed list before asking again.
    // The subject and description are kept.
    panel.new_question_blocked = true;
    panel.view = SupportView::list;
    panel.status = fmt::format(
        "Создание обращения не подтверждено. Обновите список и проверьте, появилось ли "
        "обращение. {}",
        unconfirmed.message);
    return std::nullopt;
  }
  Follow operator()(support_event::ChatOpened&& opened) const {
    open_chat(std::move(opened.chat), std::move(opened.messages));
    return std::nullopt;
  }
  Follow operator()(support_event::MessageSent&&) const {
    panel.composer.clear();
    // Shares the journal's follow-up: the open chat is requested again, which brings its messages
    // up to date.
    return (*this)(support_event::JournalSent{});
  }
  Follow operator()(support_event::JournalSent&&) const {
    if (!panel.open_chat) return std::nullopt;
    return support_request::OpenChat{panel.open_chat->chat_uuid};
  }
  Follow operator()(support_event::JournalSaved&& saved) const {
    panel.status = fmt::format("Журнал сохранён в {}", saved.path.string());
    return std::nullopt;
  }
  Follow operator()(support_event::Status&& status) const {
    panel.status = std::move(status.message);
    return std::nullopt;
  }
};

}  // namespace

std::optional<SupportRequest> SupportPanel::apply_event(SupportEvent event) {
  busy = false;
  return std::visit(Apply{*this}, std::move(event));
}

std::string chat_title(const support::Chat& chat) {
  if (chat.name && !common::is_blank(*chat.name)) return *chat.name;
  return "Чат с поддержкой";
}

std::string chat_state_line(const support::Chat& chat) {
  std::string line = chat.is_closed ? "Закрыто" : "Открыто";
  const std::string date = chat.last_message_date_created.value_or("");
  // Shorter or uncountable dates are left out. "2024-05-01T12:30:45" adds " · 2024-05-01".
  if (common::count_chars(date).value_or(0) >= 10) {
    line += " · ";
    line += std::string_view(date).substr(0, prefix_bytes(date, 10));
  }
  return line;
}

std::string message_time(std::string_view date_created) {
  // For example, "2024-05-01T12:30:45" becomes "2024-05-01 12:30".
  std::string time(date_created.substr(0, prefix_bytes(date_created, 16)));
  std::ranges::replace(time, 'T', ' ');
  return time;
}

bool can_create(std::string_view subject, std::string_view description) {
  return support::check_subject(subject).has_value() &&
         support::check_description(description).has_value();
}

bool can_send(std::string_view text) { return support::check_description(text).has_value(); }

}  // namespace desktop
