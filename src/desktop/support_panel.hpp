#pragma once
// The support chat's state inside the window, and how the worker's support
// answers change it (an answer may ask for one follow-up request).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "desktop/widgets.hpp"
#include "messages/support.hpp"
#include "support/records.hpp"

namespace desktop {

enum class SupportView { list, new_question, chat };

struct SupportPanel {
  std::vector<support::Chat> chats;
  std::vector<support::Message> messages;
  std::string subject;
  std::string description;
  std::string composer;
  std::string status;
  std::optional<support::Chat> open_chat;
  bool open = false;
  bool chats_loaded = false;
  bool busy = false;
  bool new_question_blocked = false;
  bool journal_confirmation = false;
  SupportView view = SupportView::list;

  bool scroll_to_latest = false;  // the messages show their end when next drawn
  // The view drawn in the last pass while the panel was open: a view that
  // appears gives its first field the keyboard focus.
  std::optional<SupportView> drawn_view;

  // Closed and empty, as a session event leaves it.
  void reset() { *this = SupportPanel{}; }
  // Applies one answer (busy ends); the follow-up request, when one is due.
  std::optional<SupportRequest> apply_event(SupportEvent event);

  // Draws the floating button, or the open panel over a window whose content
  // is `content` big, and returns the request of what the user did.
  std::optional<SupportRequest> show(ImVec2 content);
  // The open chat: its messages, and the composer while it is open (which
  // takes the keyboard focus when `focus` says so).
  std::optional<SupportRequest> chat_view(Focus focus = Focus::keep);
};

// The size of the open panel over content of this size.
ImVec2 support_panel_size(ImVec2 content);
// The chat's name when it has other than white space, else "Чат с поддержкой".
std::string chat_title(const support::Chat& chat);
// "Открыто" or "Закрыто", and " · " with the date of the last message when it has one.
std::string chat_state_line(const support::Chat& chat);
// The first 16 characters of a message's date-time, "T" as a space.
std::string message_time(std::string_view date_created);
// Whether the trimmed texts are within their limits (1 to 100 and 1 to 4000 characters).
bool can_create(std::string_view subject, std::string_view description);
// Whether the trimmed text has 1 to 4000 characters.
bool can_send(std::string_view text);

}  // namespace desktop
