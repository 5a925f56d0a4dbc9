#pragma once
// The support chat's state inside the window, and how the worker's support
// answers change it (an answer may ask for one follow-up request).

#include <optional>
#include <string>
#include <vector>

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

  // Closed and empty, as a session event leaves it.
  void reset() { *this = SupportPanel{}; }
  // Applies one answer (busy ends); the follow-up request, when one is due.
  std::optional<SupportRequest> apply_event(SupportEvent event);
};

}  // namespace desktop
