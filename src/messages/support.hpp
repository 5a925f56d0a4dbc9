/*
 * The support panel and the worker exchange two closed sets of plain value types. Requests travel
 * as one variant; answers travel as another, which event::Support wraps together with a cabinet
 * number. Requests name a chat by its string id, while the answers that describe chats carry whole
 * records.
 */
#pragma once
// What the support panel asks of the worker and what the worker answers.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/records.hpp"

namespace desktop {

namespace support_request {
struct LoadChats {};
struct CreateChat {
  std::string subject;
  std::string description;
};
struct OpenChat {
  std::string chat_id;
};
struct SendMessage {
  std::string chat_id;
  std::string text;
};
struct SendJournal {
  std::string chat_id;
};
struct SaveJournal {};
}  // namespace support_request

using SupportRequest =
    std::variant<support_request::LoadChats, support_request::CreateChat, support_request::OpenChat,
                 support_request::SendMessage, support_request::SendJournal,
                 support_request::SaveJournal>;

namespace support_event {
struct ChatList {
  std::vector<support::Chat> chats;
};
struct ChatCreated {
  // The chat below is present whether or not this is set, so a failure text here does not mean
  // that there is no chat.
  std::optional<std::string> description_failure;
  support::Chat chat;
};
struct CreateUnconfirmed {
  std::string message;
};
struct ChatOpened {
  support::Chat chat;
  std::vector<support::Message> messages;
};
struct MessageSent {};
struct JournalSent {};
struct JournalSaved {
  std::filesystem::path path;
};
// Carries text alone, with no chat id to tie it to a conversation.
struct Status {
  std::string message;
};
}  // namespace support_event

using SupportEvent =
    std::variant<support_event::ChatList, support_event::ChatCreated,
                 support_event::CreateUnconfirmed, support_event::ChatOpened,
                 support_event::MessageSent, support_event::JournalSent,
                 support_event::JournalSaved, support_event::Status>;

}  // namespace desktop
