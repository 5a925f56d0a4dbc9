// The support requests against a service that keeps what they post: a
// question, its description found again by its marker, a reply, the journal
// and a closed chat.

#include "diagnostics/diagnostics.hpp"
#include "fakes/support_chats.hpp"
#include "unit/support/chat_fixture.hpp"

namespace support_tests {
namespace {

using ChatStore = ChatFixture;

TEST_F(ChatStore, AQuestionItsDescriptionAReplyAndTheJournalReachTheChatOnce) {
  fakes::SupportChats store(fake);
  diagnostics::Journal journal(dir.path(), 42);
  auto chat = support::create_chat(cabinet(), "  Не идёт обмен \n", deadline());
  ASSERT_TRUE(chat) << chat.error().message;
  EXPECT_TRUE(support::valid_chat_id(chat->chat_uuid));
  const std::string id = chat->chat_uuid;

  bool in_flight = false;
  auto posted = support::send_description(cabinet(), id, "Строка 1\nСтрока 2\n", in_flight, deadline());
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(*posted, support::Delivery::posted);
  // Unconfirmed as far as the caller knows: the chat shows it arrived.
  auto again = support::send_description(cabinet(), id, "Строка 1\nСтрока 2", in_flight, deadline());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, support::Delivery::found);

  ASSERT_TRUE(store.add_answer(id, "Здравствуйте!"));
  ASSERT_TRUE(support::send_message(cabinet(), id, " Спасибо ", nullptr, deadline()));
  ASSERT_TRUE(support::send_message(cabinet(), id, "", &journal, deadline()));

  auto messages = support::load_messages(cabinet(), id, deadline());
  ASSERT_TRUE(messages) << messages.error().message;
  ASSERT_EQ(messages->size(), 4u);
  EXPECT_EQ((*messages)[0].text, "Строка 1\nСтрока 2");
  EXPECT_EQ((*messages)[0].external_id, support::description_marker(id));
  EXPECT_TRUE((*messages)[1].is_answer);
  EXPECT_EQ((*messages)[2].text, "Спасибо");
  EXPECT_EQ((*messages)[2].external_id, std::nullopt);
  EXPECT_EQ((*messages)[3].media_file_name, "tarvik-connector-diagnostics.txt");
  auto listed = support::list_chats(cabinet(), deadline());
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "Не идёт обмен");

  // A closed chat takes nothing more.
  ASSERT_TRUE(store.close(id));
  const std::size_t before = posts().size();
  auto refused = support::send_message(cabinet(), id, "Ещё вопрос", nullptr, deadline());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Выберите открытый чат текущего кабинета");
  EXPECT_EQ(posts().size(), before);
  EXPECT_EQ(store.chats()[0].messages.size(), 4u);
}

}  // namespace
}  // namespace support_tests
