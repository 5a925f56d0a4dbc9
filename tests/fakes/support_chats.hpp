#pragma once
// The support chats of the fake Tarvik service: the customer side of the chat
// widget under "/api/crm/api/v1/customer/", served from a small store of chats
// and their messages.
//
//   GET  "chat/list"            widgetKey = the build's key, includeClosed =
//                               "true": {"chats": [...]} in creation order
//   POST "chat"                 widgetKey and chatName in the query, no body:
//                               a new open chat with a fresh id
//   GET  "chat/{id}"            the chat with its "chatMessages"
//   GET  "chat/{id}/messages"   markAsRead = "false": the list of its messages
//   POST "message"              multipart "chatUuid", "text", "type" (TEXT or
//                               FILE), "externalId" and "file" when given: the
//                               message is added (a file part adds its name as
//                               "mediaFileName"); {"messageUuid": ...}
//
// A request without an "Authorization" header gets 401, a wrong widget key
// or query 400, an unknown chat 404 and a post to a closed chat 400. Chats
// and messages are kept as the service returns them (every message with
// "isAnswer", "isDeleted" and "dateCreated"); what a test scripts on the
// service for one of these paths answers in their place.
//
//   fakes::SupportChats support(service_);
//   ... the connector asks a question ...
//   support.add_answer(support.chats()[0].id, "Здравствуйте!");

#include <memory>
#include <string>
#include <vector>

#include "fakes/tarvik_service.hpp"

namespace fakes {

class SupportChats {
 public:
  struct Stored {
    std::string id;
    std::string name;
    bool closed = false;
    std::vector<common::json::Value> messages;  // as the service returns them
  };

  // Installs the store on `service` (it keeps serving after this object is gone).
  explicit SupportChats(TarvikService& service);

  // A copy of the chats in creation order.
  [[nodiscard]] std::vector<Stored> chats() const;
  // Adds support's answer to the chat; false when there is no such chat.
  bool add_answer(const std::string& chat_id, const std::string& text);
  // Closes the chat; false when there is no such chat.
  bool close(const std::string& chat_id);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace fakes
