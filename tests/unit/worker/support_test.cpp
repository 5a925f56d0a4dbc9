// The worker's handling of the support panel's requests against the fake service.

#include "worker_fixture.hpp"

namespace worker_tests {
namespace {

namespace request = desktop::support_request;
namespace answer = desktop::support_event;

// The common start of the chat addresses. chat_requests() counts by it, so requests to other paths
// of the fake don't disturb the count.
const std::string api = "/api/crm/api/v1/customer/";
const std::string chat_id = "0123abcd-4567-89ef-abcd-0123456789ef";
// The externalId by which a description is recognised in its chat. It is built from the chat's id,
// so it can be worked out again without having been stored.
const std::string marker = "tarvik-connector-first-" + chat_id;

Value chat_json(Value messages = Value::array()) {
  return Value{{"chatUuid", chat_id}, {"name", "Обмен"}, {"chatMessages", std::move(messages)}};
}

// Sends requests to the worker's handler directly and reads the single answer from the fixture's
// queue. One task lives through the whole test, so a description left pending by one request is
// still there for the next.
class SupportHandling : public WorkerFixture {
 protected:
  SupportHandling() : task(services(), connected_settings(), channel.notifier, {}) {}

  // The one Support event the request was answered with.
  desktop::SupportEvent serve(desktop::SupportRequest r, std::uint64_t cabinet = 42) {
    worker::support_request(task, worker::command::Support{std::move(r), cabinet});
    // Held in a local because the answers are pointers into it; the event is copied out on return,
    // before the local goes away.
    const auto received = events();
    const auto answers = all_of<desktop::event::Support>(received);
    EXPECT_EQ(answers.size(), 1u);
    // Keeps answers[0] from being read when nothing came. The placeholder is a Status, so a test
    // waiting for another kind of answer fails on its own check.
    if (answers.empty()) return answer::Status{"no answer"};
    EXPECT_EQ(answers[0]->cabinet, cabinet);
    return answers[0]->event;
  }
  std::vector<fakes::LoggedRequest> posts() { return fake.requests("POST", api + "message"); }
  std::size_t chat_requests() {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path.starts_with(api) ? 1 : 0;
    return n;
  }
  // A chat created whose description post got `post` as its answer.
  desktop::SupportEvent create(ScriptedAnswer post) {
    // The three calls of a creation, scripted before the request runs: the new chat, the reading
    // of it, and the post of the description, which is the one the tests vary.
    fake.script("POST", api + "chat", ScriptedAnswer::json(200, chat_json()));
    fake.script("GET", api + "chat/" + chat_id, ScriptedAnswer::json(200, chat_json()));
    fake.script("POST", api + "message", std::move(post));
    return serve(request::CreateChat{"Тема", "Описание"});
  }

  // Built after the base class, whose constructor has saved the session by then, and destroyed
  // before the fake, the keychain and the channel that it was given.
  worker::Task task;
};

// Gives an empty string for any answer but a Status, so an expected "" means that the request was
// not turned down.
std::string status_of(const desktop::SupportEvent& event) {
  const auto* status = std::get_if<answer::Status>(&event);
  return status ? status->message : std::string();
}

TEST_F(SupportHandling, ChecksComeFirstAndTouchNothing) {
  struct Row {
    std::string name;
    desktop::SupportRequest r;
    std::uint64_t cabinet;
    std::string message;
  };
  // The row with both fields blank expects the text about the description, which shows that it is
  // checked before the subject.
  const std::vector<Row> rows = {
      {"another cabinet", request::LoadChats{}, 41, "Кабинет изменился. Откройте чат повторно"},
      {"blank subject and description", request::CreateChat{" ", "\n"}, 42,
       "Введите описание длиной до 4000 символов"},
      {"blank subject", request::CreateChat{" ", "Описание"}, 42, "Введите тему длиной до 100 символов"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(status_of(serve(row.r, row.cabinet)), row.message);
    // The count runs over all rows, so staying at zero means that none of the refused requests
    // reached the chat service.
    EXPECT_EQ(chat_requests(), 0u);
  }
  EXPECT_TRUE(task.pending_descriptions.empty());
}

TEST_F(SupportHandling, ACreationWithoutAnswerIsUnconfirmedAndRemembersNothing) {
  fake.script("POST", api + "chat", ScriptedAnswer{.vanish = true});
  const auto event = serve(request::CreateChat{"Тема", "Описание"});
  const auto* unconfirmed = std::get_if<answer::CreateUnconfirmed>(&event);
  ASSERT_NE(unconfirmed, nullptr);
  EXPECT_EQ(unconfirmed->message, "Нет ответа от API Tarvik");
  EXPECT_TRUE(task.pending_descriptions.empty());
  // The description is posted to a chat by its id, which comes with the answer to the creation;
  // without that answer no post may follow.
  EXPECT_TRUE(posts().empty());
}

TEST_F(SupportHandling, ADeliveredDescriptionLeavesNothingPending) {
  const auto event = create(ScriptedAnswer::json(200, Value::object()));
  const auto* created = std::get_if<answer::ChatCreated>(&event);
  ASSERT_NE(created, nullptr);
  EXPECT_FALSE(created->description_failure);
  EXPECT_EQ(created->chat.chat_uuid, chat_id);
  EXPECT_TRUE(task.pending_descriptions.empty());
  ASSERT_EQ(posts().size(), 1u);
}

// After a description post without an answer, the next message to the chat.
TEST_F(SupportHandling, AMessageAfterAnUnconfirmedDescriptionIsSentOnce) {
  struct Row {
    std::string name;
    bool arrived;        // the description showed up in the chat meanwhile
    std::string status;  // of the SendMessage
    std::size_t posts;   // after the first one
  };
  // The posts column counts what SendMessage adds. If the description arrived, one more post
  // follows the creation's, 1 + 1 = 2; if not, the message is held back and it stays at 1 + 0 = 1.
  const std::vector<Row> rows = {
      {"arrived", true, "", 1},
      {"not arrived", false,
       "Отправка описания ещё не подтверждена. Обновите чат, чтобы проверить, появилось ли сообщение",
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The task and the fake are shared by the rows, so what the row before left pending or
    // scripted is removed first.
    task.pending_descriptions.clear();
    fake.clear_script("POST", api + "message");
    // The fake's log is never cleared here, so the row's posts are counted from this mark.
    const std::size_t before = posts().size();
    const auto event = create(ScriptedAnswer{.vanish = true});
    const auto* created = std::get_if<answer::ChatCreated>(&event);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->description_failure,
              "Отправка описания не подтверждена. Проверьте сообщение в чате");
    ASSERT_EQ(task.pending_descriptions.size(), 1u);
    // The flag is set here because the post got no answer: it may or may not have arrived, so the
    // chat has to be read before anything else is sent.
    EXPECT_TRUE(task.pending_descriptions.begin()->second);

    // From here a post would succeed, so the missing one in the second row is the handler's
    // decision and not a failed request.
    fake.clear_script("POST", api + "message");
    fake.script("POST", api + "message", ScriptedAnswer::json(200, Value::object()));
    const Value messages =
        row.arrived ? Value::array({{{"text", "Описание"}, {"externalId", marker}}}) : Value::array();
    // The creation's script showed an empty chat; it must go, or the check could read that instead
    // of this row's messages.
    fake.clear_script("GET", api + "chat/" + chat_id);
    fake.script("GET", api + "chat/" + chat_id, ScriptedAnswer::json(200, chat_json(messages)));
    const auto sent = serve(request::SendMessage{chat_id, "Ещё вопрос"});
    EXPECT_EQ(status_of(sent), row.status);
    EXPECT_EQ(std::holds_alternative<answer::MessageSent>(sent), row.status.empty());
    const auto all = posts();
    ASSERT_EQ(all.size() - before, 1 + row.posts);
    if (row.posts == 1) {
      // Posted as an ordinary message: the text, no marker.
      const auto& parts = all.back().parts;
      // A marker would make a fourth part. The assertion also guards the indexing below.
      ASSERT_EQ(parts.size(), 3u);
      EXPECT_EQ(parts[1].content, "Ещё вопрос");
      EXPECT_EQ(parts[2].content, "TEXT");
      EXPECT_TRUE(task.pending_descriptions.empty());
    } else {
      // Still pending after the refusal, so a later message will again have to look for the
      // description first.
      EXPECT_EQ(task.pending_descriptions.size(), 1u);
    }
  }
}

TEST_F(SupportHandling, ARefusedDescriptionGoesWithTheNextMessage) {
  // Unlike a vanished answer, a 422 settles that the description was not accepted, so the next
  // message may go out without looking for it in the chat.
  const auto event = create(ScriptedAnswer{.status = 422, .body = "{}"});
  const auto* created = std::get_if<answer::ChatCreated>(&event);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->description_failure, "API Tarvik: HTTP 422");
  fake.clear_script("POST", api + "message");
  fake.script("POST", api + "message", ScriptedAnswer{.status = 200, .body = ""});
  EXPECT_TRUE(std::holds_alternative<answer::MessageSent>(serve(request::SendMessage{chat_id, " Текст "})));
  const auto all = posts();
  ASSERT_EQ(all.size(), 2u);
  // The text is the new message alone, with the blanks around it cut off; the marker is all that
  // is carried over from the description. The order of the parts counts in the comparison.
  const std::vector<fakes::FormPart> parts = {{"chatUuid", "", "", chat_id},
                                              {"text", "", "", "Текст"},
                                              {"type", "", "", "TEXT"},
                                              {"externalId", "", "", marker}};
  EXPECT_EQ(all[1].parts, parts);
  EXPECT_TRUE(task.pending_descriptions.empty());
}

TEST_F(SupportHandling, SavingTheJournalWithoutFilesWritesTheAgentLine) {
  const auto event = serve(request::SaveJournal{});
  const auto* saved = std::get_if<answer::JournalSaved>(&event);
  ASSERT_NE(saved, nullptr) << status_of(event);
  EXPECT_EQ(saved->path, dir / "diagnostics" / "42" / "tarvik-connector-diagnostics.txt");
  // With no journal files to add, the agent line is the whole content.
  EXPECT_EQ(testing_support::read_file(saved->path), "Tarvik.Connector/0.0.2\n");
}

TEST_F(SupportHandling, OpeningAChatReadsItAndItsMessages) {
  fake.script("GET", api + "chat/" + chat_id, ScriptedAnswer::json(200, chat_json()));
  fake.script("GET", api + "chat/" + chat_id + "/messages",
              ScriptedAnswer::json(200, Value::array({{{"text", "Здравствуйте"}, {"isAnswer", true}}})));
  const auto event = serve(request::OpenChat{chat_id});
  const auto* opened = std::get_if<answer::ChatOpened>(&event);
  ASSERT_NE(opened, nullptr) << status_of(event);
  EXPECT_EQ(opened->chat.chat_uuid, chat_id);
  ASSERT_EQ(opened->messages.size(), 1u);
  EXPECT_TRUE(opened->messages[0].is_answer);
  // A failure to read the messages fails the whole opening: the answer is a Status, not a chat
  // that looks empty.
  fake.script("GET", api + "chat/" + chat_id + "/messages", ScriptedAnswer{.status = 500, .body = "{}"});
  EXPECT_EQ(status_of(serve(request::OpenChat{chat_id})), "API Tarvik: HTTP 500");
}

}  // namespace
}  // namespace worker_tests
