// How the support panel takes the worker's answers, and what it asks next.

#include <gtest/gtest.h>

#include <functional>

#include "desktop/support_panel.hpp"

namespace {

using desktop::SupportPanel;
using desktop::SupportView;
namespace ev = desktop::support_event;
namespace rq = desktop::support_request;

// Leaves the other fields of the message at their defaults; the table tells messages apart by
// count alone.
support::Message message(std::string text) {
  support::Message m;
  m.text = std::move(text);
  return m;
}

// The id comes first because rows match chats by it: a chat with a known id and a new name stands
// for an updated entry, not for a second chat.
support::Chat chat(std::string id, std::string name = "Тема") {
  support::Chat c;
  c.chat_uuid = std::move(id);
  c.name = std::move(name);
  return c;
}

// Reduces a follow-up to something a row can compare: nullopt for no request, the chat id for
// OpenChat, and a fixed text for any other kind. With that text a request of the wrong kind fails
// the row instead of passing for none.
std::optional<std::string> opens(const std::optional<desktop::SupportRequest>& follow) {
  if (!follow) return std::nullopt;
  const auto* open = std::get_if<rq::OpenChat>(&*follow);
  return open ? std::optional(open->chat_id) : std::optional<std::string>("another request");
}

// A panel with a list of two chats, chat "b" open with a half-written reply.
SupportPanel busy_panel() {
  // The texts, lists and flags start non-empty or set, so a row can tell a field that the event
  // cleared from one it left alone.
  SupportPanel p;
  p.chats = {chat("a"), chat("b")};
  p.open_chat = chat("b");
  p.messages = {message("старое")};
  p.composer = "черновик";
  // The blanks around both texts are deliberate: one row expects the subject back with its blanks,
  // another expects the description trimmed.
  p.subject = " Тема ";
  p.description = "  Описание вопроса \n";
  p.journal_confirmation = true;
  p.view = SupportView::new_question;
  p.busy = true;
  return p;
}

TEST(SupportPanelEvents, Table) {
  struct Row {
    std::string name;
    desktop::SupportEvent event;
    std::optional<std::string> follow;  // the chat id of an OpenChat follow-up
    std::function<void(const SupportPanel&)> check;
  };
  const std::vector<Row> rows = {
      {"chat list", ev::ChatList{{chat("c")}}, std::nullopt,
       [](const SupportPanel& p) {
         // The answer replaces the list rather than adding to it: the two chats of the busy panel
         // become one.
         ASSERT_EQ(p.chats.size(), 1u);
         EXPECT_TRUE(p.chats_loaded);
         EXPECT_FALSE(p.new_question_blocked);
       }},
      {"created", ev::ChatCreated{std::nullopt, chat("a", "Новая")}, "a",
       [](const SupportPanel& p) {
         // Chat "a" was listed already, so its entry is renamed in place at index 0 and the count
         // stays 2. "b" keeps its position.
         ASSERT_EQ(p.chats.size(), 2u);
         EXPECT_EQ(p.chats[0].name, "Новая");
         EXPECT_EQ(p.chats[1].chat_uuid, "b");
         EXPECT_EQ(p.open_chat->chat_uuid, "a");
         EXPECT_TRUE(p.messages.empty());
         EXPECT_EQ(p.composer, "");  // another chat opened
         EXPECT_EQ(p.subject, "");
         EXPECT_EQ(p.description, "");
         EXPECT_EQ(p.view, SupportView::chat);
         EXPECT_FALSE(p.journal_confirmation);
       }},
      {"created, description failed", ev::ChatCreated{"Нет ответа от API Tarvik", chat("n")},
       std::nullopt,
       [](const SupportPanel& p) {
         // An id not yet in the list goes to the front.
         EXPECT_EQ(p.chats[0].chat_uuid, "n");
         // The chat exists but its first message did not go out, so the description replaces the
         // old draft in the composer, ready to be sent again.
         EXPECT_EQ(p.composer, "Описание вопроса");  // trimmed
         EXPECT_EQ(p.description, "");
         EXPECT_TRUE(p.messages.empty());
         EXPECT_EQ(p.view, SupportView::chat);
         EXPECT_EQ(p.status, "Чат создан. Не удалось отправить сообщение. Нет ответа от API Tarvik");
       }},
      {"creation unconfirmed", ev::CreateUnconfirmed{"Нет ответа от API Tarvik"}, std::nullopt,
       [](const SupportPanel& p) {
         // The chat may exist even though no answer came, so new questions are blocked and the
         // view goes back to the list. The typed subject is kept.
         EXPECT_TRUE(p.new_question_blocked);
         EXPECT_EQ(p.view, SupportView::list);
         EXPECT_EQ(p.subject, " Тема ");
         EXPECT_EQ(p.status,
                   "Создание обращения не подтверждено. Обновите список и проверьте, появилось ли "
                   "обращение. Нет ответа от API Tarvik");
       }},
      {"the open chat again", ev::ChatOpened{chat("b", "Обновлена"), {}}, std::nullopt,
       [](const SupportPanel& p) {
         EXPECT_EQ(p.composer, "черновик");  // the same chat keeps its draft
         EXPECT_EQ(p.chats[1].name, "Обновлена");  // the list entry replaced
         EXPECT_TRUE(p.messages.empty());
         EXPECT_FALSE(p.journal_confirmation);
         EXPECT_EQ(p.view, SupportView::chat);
       }},
      {"another chat", ev::ChatOpened{chat("a"), {message("ответ")}}, std::nullopt,
       [](const SupportPanel& p) {
         EXPECT_EQ(p.composer, "");
         EXPECT_EQ(p.open_chat->chat_uuid, "a");
         ASSERT_EQ(p.messages.size(), 1u);
       }},
      {"message sent", ev::MessageSent{}, "b",
       [](const SupportPanel& p) { EXPECT_EQ(p.composer, ""); }},
      {"journal sent", ev::JournalSent{}, "b",
       [](const SupportPanel& p) { EXPECT_EQ(p.composer, "черновик"); }},
      {"journal saved", ev::JournalSaved{"/home/u/x.txt"}, std::nullopt,
       [](const SupportPanel& p) { EXPECT_EQ(p.status, "Журнал сохранён в /home/u/x.txt"); }},
      {"status", ev::Status{"API Tarvik: HTTP 500"}, std::nullopt,
       [](const SupportPanel& p) { EXPECT_EQ(p.status, "API Tarvik: HTTP 500"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new panel for each row, because apply_event changes it.
    SupportPanel p = busy_panel();
    // The event is applied inside this comparison, so the checks below see the panel after it.
    EXPECT_EQ(opens(p.apply_event(row.event)), row.follow);
    EXPECT_FALSE(p.busy);
    // A failed ASSERT inside a check returns from that lambda alone, so the remaining rows still
    // run.
    row.check(p);
  }
}

TEST(SupportPanelEvents, SentWithNoChatOpenAsksNothing) {
  // In the table both events ask to open chat "b" again. Here open_chat is empty, there is no id
  // to ask for, and the result must be empty too.
  SupportPanel p;
  EXPECT_FALSE(p.apply_event(ev::MessageSent{}));
  EXPECT_FALSE(p.apply_event(ev::JournalSent{}));
}

}  // namespace
