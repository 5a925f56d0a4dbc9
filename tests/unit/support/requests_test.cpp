// The support chat requests against the fake service.

#include <fmt/format.h>

#include "build_values.hpp"
#include "diagnostics/diagnostics.hpp"
#include "support/test_support.hpp"
#include "unit/support/chat_fixture.hpp"

namespace support_tests {
namespace {

// The number fills both the first and the last group, padded with zeros to 8 and 12 hex digits, so
// every id has 36 characters: 10 gives 0000000a-0000-4000-8000-00000000000a.
std::string hex_id(int n) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", n, n); }

// Each letter takes two bytes in UTF-8, so a limit counted in bytes would show: cyrillic(4000) is
// 8000 bytes long.
std::string cyrillic(std::size_t letters) {
  std::string text;
  for (std::size_t i = 0; i < letters; ++i) text += "ж";
  return text;
}

TEST(ChatId, Rule) {
  struct Row {
    std::string id;
    bool valid;
  };
  // Hex digits may be of either case, but the length and the places of the dashes are fixed. The
  // row ending in \xd0 has the right 36 bytes, so it must fail on the character and not on the
  // length.
  const std::vector<Row> rows = {
      {"0123abcd-4567-89ef-0123-456789abcdef", true},
      {"0123ABCD-4567-89EF-0123-456789ABCDEF", true},
      {"0123abcd4-567-89ef-0123-456789abcdef", false},  // "-" at 10
      {"0123abcd-4567-89ef-0123-456789abcde", false},   // 35 characters
      {"0123abcd-4567-89ef-0123-456789abcdef0", false}, // 37 characters
      {"0123abcg-4567-89ef-0123-456789abcdef", false},
      {"0123abcd-4567-89ef-0123-456789abcde\xd0", false},
      {"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(support::valid_chat_id(row.id), row.valid);
  }
}

using SupportRequests = ChatFixture;

// Filtering has to come before the cut. After every tenth valid chat come three malformed ones, so
// the hundredth valid chat is entry 130 of the list; cutting to 100 entries first would leave
// fewer than 100 chats.
TEST_F(SupportRequests, ListKeepsTheFirstHundredValidChats) {
  Value chats = Value::array();
  for (int i = 0; i < 150; ++i) {
    chats.push_back(chat_json(hex_id(i)));
    if (i % 10 == 0) {
      chats.push_back(chat_json(hex_id(i).substr(1)));        // 35 characters
      chats.push_back(chat_json(hex_id(i) + "0"));            // 37 characters
      std::string g = hex_id(i);
      // Length and dashes stay right here, so the letter outside the hex digits is the sole reason
      // to drop this chat.
      g[2] = 'g';
      chats.push_back(chat_json(g));
    }
  }
  fake.script("GET", api + "chat/list", ScriptedAnswer::json(200, Value{{"chats", chats}}));
  auto listed = support::list_chats(cabinet(), deadline());
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ((*listed)[i].chat_uuid, hex_id(i));
  const auto sent = fake.requests("GET", api + "chat/list");
  ASSERT_EQ(sent.size(), 1u);
  // Comparing the whole multimap also catches a parameter that is sent twice or added.
  const std::multimap<std::string, std::string> query = {
      {"includeClosed", "true"}, {"widgetKey", std::string(build_values::support_widget_key)}};
  EXPECT_EQ(sent[0].query, query);
  EXPECT_EQ(sent[0].header("authorization"), "JWT access-1");
}

// Reading a chat has two gates: the id is checked before any request, and the answer must then
// have the expected shape and name the same chat.
TEST_F(SupportRequests, ReadingRefusesWhatIsNotThisChat) {
  struct Row {
    std::string name;
    std::string id;
    std::string answer;  // the body served for the chat, if asked
    std::string message;
    std::size_t requests;
  };
  // The two ids differ in case alone. Both are valid, yet an answer carrying one does not confirm
  // a request for the other.
  const std::string upper = "0123ABCD-4567-89EF-ABCD-0123456789EF";
  const std::string lower = "0123abcd-4567-89ef-abcd-0123456789ef";
  // A missing or null chatMessages is accepted, while an object in its place, or a list holding a
  // number, is refused as a format error.
  const std::vector<Row> rows = {
      {"upper case id", upper, chat_json(upper).dump(), "", 1},
      {"dash at 10", "0123abcd4-567-89ef-abcd-0123456789ef", "", "Некорректный идентификатор чата", 0},
      {"answer differs in case", upper, chat_json(lower).dump(), "Не подтверждён чат текущего кабинета", 1},
      {"repeated key", upper, R"({"chatUuid":")" + upper + R"(","name":"a","name":"b"})",
       "Неожиданный формат ответа Tarvik", 1},
      {"no chatUuid", upper, R"({"name":"a"})", "Неожиданный формат ответа Tarvik", 1},
      {"messages null", upper, R"({"chatUuid":")" + upper + R"(","chatMessages":null})", "", 1},
      {"messages not a list", upper, R"({"chatUuid":")" + upper + R"(","chatMessages":{}})",
       "Неожиданный формат ответа Tarvik", 1},
      {"a message not a record", upper, R"({"chatUuid":")" + upper + R"(","chatMessages":[1]})",
       "Неожиданный формат ответа Tarvik", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Seven of the eight rows ask for the same id and therefore the same path, so the answer of
    // the row before is removed first.
    fake.clear_script("GET", api + "chat/" + row.id);
    fake.script("GET", api + "chat/" + row.id, ScriptedAnswer{.body = row.answer});
    // The log grows over the rows, so the difference is what counts. It covers requests of every
    // kind: a malformed id must cause none at all.
    const std::size_t before = fake.requests().size();
    auto chat = support::load_chat(cabinet(), row.id, deadline());
    EXPECT_EQ(fake.requests().size() - before, row.requests);
    // An empty message in the row stands for success.
    if (row.message.empty()) {
      ASSERT_TRUE(chat) << chat.error().message;
      EXPECT_EQ(chat->chat_uuid, row.id);
    } else {
      ASSERT_FALSE(chat);
      EXPECT_EQ(chat.error().message, row.message);
    }
  }
}

// Deleted messages are dropped before the cut to 200. In the other order the last 200 would be 50
// to 249, and the 20 deleted ones among them would leave 180.
TEST_F(SupportRequests, MessagesDropTheDeletedAndKeepTheLastTwoHundred) {
  Value messages = Value::array();
  for (int i = 0; i < 250; ++i) {
    Value m = message_json(std::to_string(i));
    if (i % 5 == 0 && i < 150) m["isDeleted"] = true;  // 30 deleted
    messages.push_back(m);
  }
  fake.script("GET", api + "chat/" + chat_a + "/messages", ScriptedAnswer::json(200, messages));
  auto kept = support::load_messages(cabinet(), chat_a, deadline());
  ASSERT_TRUE(kept) << kept.error().message;
  ASSERT_EQ(kept->size(), 200u);
  // 220 remain; the first 20 of them (0..24 without 0, 5, 10, 15, 20) go.
  EXPECT_EQ(kept->front().text, "26");
  // The tail is kept, not the head: the newest message has to survive the cut.
  EXPECT_EQ(kept->back().text, "249");
  const auto sent = fake.requests("GET", api + "chat/" + chat_a + "/messages");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, (std::multimap<std::string, std::string>{{"markAsRead", "false"}}));
}

TEST_F(SupportRequests, CreateTrimsTheSubjectAndChecksTheNewId) {
  // The two answers are used in turn: the first creation gets a valid id, the second gets one that
  // fails the id check although the service answered 200.
  fake.script("POST", api + "chat",
              {ScriptedAnswer::json(200, chat_json(chat_a)), ScriptedAnswer::json(200, chat_json("x"))});
  auto created = support::create_chat(cabinet(), "  Не идёт обмен \n", deadline());
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->chat_uuid, chat_a);
  auto refused = support::create_chat(cabinet(), "Тема", deadline());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Некорректный идентификатор чата");
  // A subject that is blank after trimming and one of 101 letters share one message, and neither
  // reaches the service: the count of posts below stays at the two made above.
  for (const std::string& subject : {std::string(" \t"), cyrillic(101)}) {
    auto blank = support::create_chat(cabinet(), subject, deadline());
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message, "Введите тему длиной до 100 символов");
  }
  const auto sent = fake.requests("POST", api + "chat");
  ASSERT_EQ(sent.size(), 2u);
  // The subject travels in the query as chatName, already trimmed, and the body stays empty.
  EXPECT_EQ(sent[0].query.find("chatName")->second, "Не идёт обмен");
  EXPECT_EQ(sent[0].body, "");
}

// The description's in-flight flag through one post and the call after it.
TEST_F(SupportRequests, DescriptionIsPostedAtMostOnceWhileUnconfirmed) {
  // The marker depends on the chat id. It is posted as externalId, and a message carrying it in
  // the chat shows that the description arrived.
  const std::string marker = support::description_marker(chat_a);
  struct Row {
    std::string name;
    ScriptedAnswer post;
    std::string message;       // of the first call
    bool flag_after;
    std::string second;        // of a second call with the chat unchanged
  };
  const std::string unconfirmed =
      "Отправка описания ещё не подтверждена. Обновите чат, чтобы проверить, появилось ли сообщение";
  // What matters is whether the service surely refused the post. A 422 is a refusal, so the flag
  // falls and a second call may post again. A 500 or a lost answer leaves the outcome open, and an
  // accepted post is not yet visible in the chat, so in these rows the flag stays up and the
  // second call must not post.
  const std::vector<Row> rows = {
      {"accepted, empty body", ScriptedAnswer{.status = 200, .body = ""}, "", true, unconfirmed},
      {"422", ScriptedAnswer{.status = 422, .body = "{}"}, "API Tarvik: HTTP 422", false,
       "API Tarvik: HTTP 422"},
      {"500", ScriptedAnswer{.status = 500, .body = "{}"}, "API Tarvik: HTTP 500", true, unconfirmed},
      {"no answer", ScriptedAnswer{.vanish = true},
       "Отправка описания не подтверждена. Проверьте сообщение в чате", true, unconfirmed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake.clear_script("POST", api + "message");
    fake.script("POST", api + "message", row.post);
    serve_chat(chat_json(chat_a));
    const std::size_t before = posts().size();
    // The caller owns the flag, and it is passed by reference: it is the link between the first
    // call and the second.
    bool in_flight = false;
    auto first = support::send_description(cabinet(), chat_a, " Описание\n", in_flight, deadline());
    // Success is turned into an empty string, so one column of the table covers both outcomes.
    EXPECT_EQ(first ? std::string() : first.error().message, row.message);
    if (first) {
      EXPECT_EQ(*first, support::Delivery::posted);
    }
    EXPECT_EQ(in_flight, row.flag_after);
    // The text differs from the first call's by its blanks alone, and the chat served still shows
    // no message.
    auto second = support::send_description(cabinet(), chat_a, "Описание", in_flight, deadline());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, row.second);
    // With the flag up just the first call posted; after a 422 both calls did.
    EXPECT_EQ(posts().size() - before, row.flag_after ? 1u : 2u);
  }
  // Once the description shows up in the chat it is never sent again, flag or not.
  serve_chat(chat_json(chat_a, false, Value::array({message_json("Описание", marker)})));
  const std::size_t before = posts().size();
  // With the flag down a post would be allowed, so that pass shows the chat is searched first even
  // then.
  for (bool flag : {true, false}) {
    bool in_flight = flag;
    auto found = support::send_description(cabinet(), chat_a, "Описание", in_flight, deadline());
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, support::Delivery::found);
  }
  EXPECT_EQ(posts().size(), before);
}

// Text length and chat state are both checked before the post, so a refused message leaves no
// trace at the service.
TEST_F(SupportRequests, MessageChecksComeBeforeAnyPost) {
  diagnostics::Journal journal(dir.path(), 42);
  struct Row {
    std::string name;
    bool closed;
    std::string text;
    bool with_journal;
    std::string message;
  };
  // The limit counts letters after trimming: 4000 letters pass although they take 8000 bytes and
  // have blanks around them, and 4001 fail. Blank text is refused unless a journal goes along,
  // since the file is then content enough.
  const std::vector<Row> rows = {
      {"4000 letters with blanks around", false, " \n" + cyrillic(4000) + "\t ", false, ""},
      {"4001 letters", false, cyrillic(4001), false, "Введите сообщение длиной до 4000 символов"},
      {"blank without the journal", false, " \n ", false, "Введите сообщение длиной до 4000 символов"},
      {"blank with the journal", false, "", true, ""},
      {"closed chat", true, "Добрый день", false, "Выберите открытый чат текущего кабинета"},
  };
  fake.script("POST", api + "message", ScriptedAnswer::json(200, Value::object()));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    serve_chat(chat_json(chat_a, row.closed));
    const std::size_t before = posts().size();
    auto sent = support::send_message(cabinet(), chat_a, row.text,
                                      row.with_journal ? &journal : nullptr, deadline());
    EXPECT_EQ(sent ? std::string() : sent.error().message, row.message);
    EXPECT_EQ(posts().size() - before, row.message.empty() ? 1u : 0u);
  }
}

// Sending a message is stricter than sending the description: the same 200 with an empty body
// counts as posted there, but here it is a format error.
TEST_F(SupportRequests, AMessagePostNeedsAJsonAnswer) {
  serve_chat(chat_json(chat_a));
  fake.script("POST", api + "message", ScriptedAnswer{.status = 200, .body = ""});
  auto sent = support::send_message(cabinet(), chat_a, "Текст", nullptr, deadline());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Неожиданный формат ответа Tarvik");
}

TEST_F(SupportRequests, PartsGoInOrderByteForByte) {
  // The log is written before the journal is opened on the folder, and the export is taken before
  // the posts, so there is a known text to compare the attached file with.
  testing_support::write_file(dir / "diagnostics" / "42" / "exchange-0.log",
                              "{\"event\":\"exchange-started\"}\n");
  diagnostics::Journal journal(dir.path(), 42);
  const auto exported = journal.export_text();
  ASSERT_TRUE(exported);
  serve_chat(chat_json(chat_a));
  fake.script("POST", api + "message", ScriptedAnswer::json(200, Value::object()));
  bool in_flight = false;
  ASSERT_TRUE(support::send_description(cabinet(), chat_a, " Первое\r\n", in_flight, deadline()));
  ASSERT_TRUE(support::send_message(cabinet(), chat_a, " Второе ", nullptr, deadline()));
  ASSERT_TRUE(support::send_message(cabinet(), chat_a, "Диагностика Tarvik.Connector", &journal,
                                    deadline()));
  const auto sent = posts();
  ASSERT_EQ(sent.size(), 3u);
  // A plain field has no file name and no content type; the two empty strings say so.
  auto text_part = [](const std::string& name, const std::string& body) {
    return fakes::FormPart{name, "", "", body};
  };
  using Parts = std::vector<fakes::FormPart>;
  // Comparing whole vectors fixes the order, the number and the content of the parts. The
  // description is the one post here with an externalId, and its line break is trimmed off.
  EXPECT_EQ(sent[0].parts, (Parts{text_part("chatUuid", chat_a), text_part("text", "Первое"),
                                  text_part("type", "TEXT"),
                                  text_part("externalId", support::description_marker(chat_a))}));
  EXPECT_EQ(sent[1].parts, (Parts{text_part("chatUuid", chat_a), text_part("text", "Второе"),
                                  text_part("type", "TEXT")}));
  // With a journal the type changes from TEXT to FILE and the file comes as the last part, equal
  // to the export byte for byte.
  EXPECT_EQ(sent[2].parts,
            (Parts{text_part("chatUuid", chat_a), text_part("text", "Диагностика Tarvik.Connector"),
                   text_part("type", "FILE"),
                   fakes::FormPart{"file", "tarvik-connector-diagnostics.txt", "text/plain", *exported}}));
  // The prefix alone is compared, so the test does not depend on the boundary chosen.
  EXPECT_TRUE(sent[2].header("content-type").value_or("").starts_with("multipart/form-data; boundary="));
}

}  // namespace
}  // namespace support_tests
