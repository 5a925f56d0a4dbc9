#pragma once
// The records of the support chat API as the support panel shows them.

#include <optional>
#include <string>
#include <vector>

namespace support {

struct Message {
  std::optional<std::string> text;
  bool is_answer = false;   // written by support
  bool is_deleted = false;
  std::optional<std::string> date_created;
  std::optional<std::string> media_file_name;
  std::optional<std::string> external_id;

  bool operator==(const Message&) const = default;
};

struct Chat {
  std::string chat_uuid;
  std::optional<std::string> name;
  std::optional<std::string> last_message_date_created;
  bool is_closed = false;  // only an explicit true closes a chat
  std::vector<Message> chat_messages;

  bool operator==(const Chat&) const = default;
};

}  // namespace support
