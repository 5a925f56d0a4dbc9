// The support panel's requests: each one restores the session, checks that it
// is still the cabinet the window shows and answers with exactly one event.

#include "support/support.hpp"
#include "worker/worker.hpp"

namespace worker {

namespace {

namespace request = desktop::support_request;
namespace answer = desktop::support_event;

constexpr std::string_view journal_text = "Диагностика Tarvik.Connector";

// What every request of one command reaches.
struct SupportCall {
  // The references point to locals of serve, so a call must not outlive it.
  Task& task;
  const auth::Cabinet& cabinet;
  const diagnostics::Journal& journal;
  common::Deadline deadline;

  // The cabinet number is part of the key, so an unconfirmed description is found again only under
  // the cabinet that created the chat.
  [[nodiscard]] PendingKey key(const std::string& chat_id) const {
    return {cabinet.number(), chat_id};
  }
};

// Turns a failure into a status text; on_ok runs only on success and builds the answer.
template <class Done>
desktop::SupportEvent status_or(common::Status done, Done on_ok) {
  if (!done) return answer::Status{done.error().message};
  return on_ok();
}

desktop::SupportEvent handle(SupportCall& call, const request::LoadChats&) {
  auto chats = support::list_chats(call.cabinet, call.deadline);
  if (!chats) return answer::Status{chats.error().message};
  return answer::ChatList{std::move(*chats)};
}

desktop::SupportEvent handle(SupportCall& call, const request::CreateChat& r) {
  // Both texts are checked before anything is created, so a bad description does not leave a chat
  // without one. If both are wrong, the description's error is the one shown.
  for (const common::Status& checked :
       {support::check_description(r.description), support::check_subject(r.subject)}) {
    if (!checked) return answer::Status{checked.error().message};
  }
  auto chat = support::create_chat(call.cabinet, r.subject, call.deadline);
  if (!chat) return answer::CreateUnconfirmed{chat.error().message};
  auto& pending = call.task.pending_descriptions;
  const PendingKey key = call.key(chat->chat_uuid);
  // The entry exists before the post, and the reference lets send_description update the flag in
  // the map itself. Map references stay valid until the entry is erased.
  bool& in_flight = pending.try_emplace(key, false).first->second;
  auto sent = support::send_description(call.cabinet, chat->chat_uuid, r.description, in_flight,
                                        call.deadline);
  // The chat exists even though its description failed, so the answer carries both the chat and
  // the error. The entry stays, and the next SendMessage to this chat picks it up.
  if (!sent) return answer::ChatCreated{sent.error().message, std::move(*chat)};
  pending.erase(key);
  return answer::ChatCreated{std::nullopt, std::move(*chat)};
}

desktop::SupportEvent handle(SupportCall& call, const request::OpenChat& r) {
  auto chat = support::load_chat(call.cabinet, r.chat_id, call.deadline);
  if (!chat) return answer::Status{chat.error().message};
  // The chat is opened only with its messages: if this load fails, the chat already loaded is
  // dropped and a status is sent.
  auto messages = support::load_messages(call.cabinet, r.chat_id, call.deadline);
  if (!messages) return answer::Status{messages.error().message};
  return answer::ChatOpened{std::move(*chat), std::move(*messages)};
}

desktop::SupportEvent handle(SupportCall& call, const request::SendMessage& r) {
  auto& pending = call.task.pending_descriptions;
  const auto entry = pending.find(call.key(r.chat_id));
  if (entry != pending.end()) {
    // The chat's first description is not confirmed: this text goes as the
    // description, unless the description has arrived meanwhile.
    auto sent = support::send_description(call.cabinet, r.chat_id, r.text, entry->second,
                                          call.deadline);
    if (!sent) return answer::Status{sent.error().message};
    // Any success settles the description, whether this text was posted or the earlier one had
    // arrived.
    pending.erase(entry);
    // Posted means this text became the description and must not be sent twice. Suppose "A" was
    // unconfirmed and the user now sends "B": if "A" had arrived, "B" goes on below as an ordinary
    // message.
    if (*sent == support::Delivery::posted) return answer::MessageSent{};
  }
  return status_or(support::send_message(call.cabinet, r.chat_id, r.text, nullptr, call.deadline),
                   [] { return answer::MessageSent{}; });
}

desktop::SupportEvent handle(SupportCall& call, const request::SendJournal& r) {
  // Same call as for an ordinary message, but with a fixed text and the journal passed along
  // instead of a null pointer.
  return status_or(
      support::send_message(call.cabinet, r.chat_id, journal_text, &call.journal, call.deadline),
      [] { return answer::JournalSent{}; });
}

desktop::SupportEvent handle(SupportCall& call, const request::SaveJournal&) {
  auto path = call.journal.export_file();
  if (!path) return answer::Status{path.error().message};
  return answer::JournalSaved{std::move(*path)};
}

desktop::SupportEvent serve(Task& task, const command::Support& command) {
  auto cabinet = restore_session(task.services.session, task.reported, task.settings, task.notifier,
                                 false, task.unbounded());
  if (!cabinet) return answer::Status{cabinet.error().message};
  // The session may have moved to another cabinet since the window sent the request, and the chat
  // ids in it belong to the old one.
  if (cabinet->number() != command.cabinet) {
    return answer::Status{"Кабинет изменился. Откройте чат повторно"};
  }
  const diagnostics::Journal journal(task.data_dir(), cabinet->number());
  SupportCall call{task, *cabinet, journal, task.unbounded()};
  // The generic lambda passes the concrete request type on, and overload resolution picks the
  // matching handle.
  return std::visit([&call](const auto& r) { return handle(call, r); }, command.request);
}

}  // namespace

void support_request(Task& task, const command::Support& command) {
  auto event = serve(task, command);
  if (task.stop.stop_requested()) return;
  // The event carries the cabinet of the command, not that of the session, even when the two
  // differ.
  task.notifier.send(desktop::event::Support{std::move(event), command.cabinet});
}

}  // namespace worker
