/*
 * Serves the customer side of a support chat from memory, as a handler added to the fake service.
 * A request runs through Shared::answer, which checks the path prefix and the authorization
 * header, takes the lock and picks the route; tests reach the same chats through chats(),
 * add_answer() and close(). Server threads and test threads share one Shared object, so the public
 * methods lock its mutex too. Paths it does not know are left to the service's next handler or
 * default answer.
 */
#include "fakes/support_chats.hpp"

#include <ctime>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "build_values.hpp"

namespace fakes {

using common::json::Value;

// answer() and the public methods of SupportChats take the mutex; the other members expect it held
// and must not lock it again, since std::mutex is not recursive.
struct SupportChats::Shared {
  mutable std::mutex mutex;
  std::vector<Stored> chats;
  // One counter for both kinds: the first chat's id ends in 000000000001 and a message posted next
  // ends in 000000000002.
  int made = 0;  // chats and messages given out, for their ids

  std::optional<ScriptedAnswer> answer(const LoggedRequest& request);
  ScriptedAnswer list(const LoggedRequest& request);
  ScriptedAnswer create(const LoggedRequest& request);
  ScriptedAnswer read(const std::string& id, bool messages_only, const LoggedRequest& request);
  ScriptedAnswer post(const LoggedRequest& request);
  Stored* find(const std::string& id);
  Value message(std::string text, bool answer);
};

namespace {

constexpr std::string_view api = "/api/crm/api/v1/customer/";

ScriptedAnswer error(int status, const char* what) {
  return ScriptedAnswer::json(status, {{"error", what}});
}

// A parameter given twice counts as missing, so the callers refuse it just as they refuse an
// absent one.
std::optional<std::string> single(const LoggedRequest& request, const std::string& key) {
  if (request.query.count(key) != 1) return std::nullopt;
  return request.query.find(key)->second;
}

// The content of the part named `name`, when there is exactly one.
std::optional<std::string> part(const LoggedRequest& request, const std::string& name) {
  std::optional<std::string> found;
  for (const FormPart& p : request.parts) {
    if (p.name != name) continue;
    if (found) return std::nullopt;
    found = p.content;
  }
  return found;
}

const FormPart* file_part(const LoggedRequest& request) {
  for (const FormPart& p : request.parts) {
    if (p.name == "file") return &p;
  }
  return nullptr;
}

std::string now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // The fraction is a constant, so messages made within one second carry equal times and their
  // order is that of the vector.
  return std::string(text) + ".000000+00:00";
}

Value chat_json(const SupportChats::Stored& chat, bool with_messages) {
  Value json{{"chatUuid", chat.id}, {"name", chat.name}, {"isClosed", chat.closed}};
  if (!chat.messages.empty()) json["lastMessageDateCreated"] = chat.messages.back()["dateCreated"];
  if (with_messages) json["chatMessages"] = chat.messages;
  return json;
}

bool widget_key(const LoggedRequest& request) {
  return single(request, "widgetKey") == std::string(build_values::support_widget_key);
}

}  // namespace

// The pointer leads into the vector and is good only until the next push_back to chats, so use it
// under the same lock.
SupportChats::Stored* SupportChats::Shared::find(const std::string& id) {
  for (Stored& chat : chats) {
    if (chat.id == id) return &chat;
  }
  return nullptr;
}

Value SupportChats::Shared::message(std::string text, bool answer) {
  return {{"messageUuid", fmt::format("7e570000-0000-4000-8000-{:012x}", ++made)},
          {"text", std::move(text)},
          {"isAnswer", answer},
          {"isDeleted", false},
          {"dateCreated", now_text()}};
}

std::optional<ScriptedAnswer> SupportChats::Shared::answer(const LoggedRequest& request) {
  if (!request.path.starts_with(api)) return std::nullopt;
  const std::string path = request.path.substr(api.size());
  if (!request.header("authorization")) return error(401, "no_authorization");
  std::lock_guard lock(mutex);
  // Has to come before the "chat/" prefix below, which would take "list" for a chat id.
  if (request.method == "GET" && path == "chat/list") return list(request);
  if (request.method == "POST" && path == "chat") return create(request);
  if (request.method == "POST" && path == "message") return post(request);
  if (request.method == "GET" && path.starts_with("chat/")) {
    std::string id = path.substr(5);
    const bool messages_only = id.ends_with("/messages");
    // For "chat/abc/messages" the id is first "abc/messages", 12 characters, and loses the last 9
    // to become "abc".
    if (messages_only) id.resize(id.size() - std::string_view("/messages").size());
    return read(id, messages_only, request);
  }
  return std::nullopt;
}

ScriptedAnswer SupportChats::Shared::list(const LoggedRequest& request) {
  if (!widget_key(request) || single(request, "includeClosed") != "true") {
    return error(400, "bad_query");
  }
  Value listed = Value::array();
  for (const Stored& chat : chats) listed.push_back(chat_json(chat, false));
  return ScriptedAnswer::json(200, {{"chats", listed}});
}

ScriptedAnswer SupportChats::Shared::create(const LoggedRequest& request) {
  const auto name = single(request, "chatName");
  if (!widget_key(request) || !name || name->empty() || !request.body.empty()) {
    return error(400, "bad_query");
  }
  chats.push_back({fmt::format("5c0f0000-0000-4000-8000-{:012x}", ++made), *name, false, {}});
  return ScriptedAnswer::json(200, chat_json(chats.back(), true));
}

ScriptedAnswer SupportChats::Shared::read(const std::string& id, bool messages_only,
                                          const LoggedRequest& request) {
  const Stored* chat = find(id);
  // The chat is looked up first, so an unknown id gets 404 even when markAsRead is wrong.
  if (chat == nullptr) return error(404, "no_chat");
  if (!messages_only) return ScriptedAnswer::json(200, chat_json(*chat, true));
  if (single(request, "markAsRead") != "false") return error(400, "bad_query");
  return ScriptedAnswer::json(200, Value(chat->messages));
}

ScriptedAnswer SupportChats::Shared::post(const LoggedRequest& request) {
  const auto id = part(request, "chatUuid");
  const auto text = part(request, "text");
  const auto type = part(request, "type");
  const FormPart* file = file_part(request);
  // The last test asks that a file part and type FILE come together: TEXT with a file gives false
  // != true and is refused, as is FILE without one. An empty text passes, since only its absence
  // is tested.
  if (!id || !text || !(type == "TEXT" || type == "FILE") || (type == "FILE") != (file != nullptr)) {
    return error(400, "bad_form");
  }
  Stored* chat = find(*id);
  if (chat == nullptr) return error(404, "no_chat");
  if (chat->closed) return error(400, "chat_closed");
  Value added = message(*text, false);
  // A repeated externalId is left out without an error, as part() returns nothing for it.
  if (const auto external = part(request, "externalId")) added["externalId"] = *external;
  if (file != nullptr) added["mediaFileName"] = file->filename;
  chat->messages.push_back(added);
  return ScriptedAnswer::json(200, {{"messageUuid", added["messageUuid"]}});
}

SupportChats::SupportChats(TarvikService& service) : shared_(std::make_shared<Shared>()) {
  service.add_handler([shared = shared_](const LoggedRequest& request) { return shared->answer(request); });
}

std::vector<SupportChats::Stored> SupportChats::chats() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->chats;
}

bool SupportChats::add_answer(const std::string& chat_id, const std::string& text) {
  std::lock_guard lock(shared_->mutex);
  Stored* chat = shared_->find(chat_id);
  if (chat == nullptr) return false;
  // A closed chat still takes support's answer here; the closed mark is tested in post().
  chat->messages.push_back(shared_->message(text, true));
  return true;
}

bool SupportChats::close(const std::string& chat_id) {
  std::lock_guard lock(shared_->mutex);
  Stored* chat = shared_->find(chat_id);
  if (chat == nullptr) return false;
  chat->closed = true;
  return true;
}

}  // namespace fakes
