// The support panel as the window draws it: its rules for titles, dates and
// limits, its size, the first load and what stays usable while it is busy.

#include "app_fixture.hpp"

namespace desktop_test {
namespace {

using desktop::SupportPanel;
using desktop::SupportView;
namespace ev = desktop::support_event;
namespace rq = desktop::support_request;

std::string letters(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "я";
  return text;
}

support::Chat chat(std::optional<std::string> name, std::optional<std::string> date,
                   bool closed = false) {
  support::Chat c;
  c.chat_uuid = "0123abcd-4567-89ef-abcd-0123456789ef";
  c.name = std::move(name);
  c.last_message_date_created = std::move(date);
  c.is_closed = closed;
  return c;
}

TEST(SupportPanelRules, TitlesAndDates) {
  struct Row {
    support::Chat chat;
    std::string title;
    std::string state;
  };
  const std::vector<Row> rows = {
      {chat("Не идёт обмен", "2026-12-31T10:20:30Z"), "Не идёт обмен", "Открыто · 2026-12-31"},
      {chat("  \t ", "2026-12"), "Чат с поддержкой", "Открыто"},
      {chat(std::nullopt, std::nullopt, true), "Чат с поддержкой", "Закрыто"},
      {chat("Тема", "2026-12-31", true), "Тема", "Закрыто · 2026-12-31"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.title + " / " + row.state);
    EXPECT_EQ(desktop::chat_title(row.chat), row.title);
    EXPECT_EQ(desktop::chat_state_line(row.chat), row.state);
  }
  EXPECT_EQ(desktop::message_time("2026-12-31T10:20:30.123456+03:00"), "2026-12-31 10:20");
  EXPECT_EQ(desktop::message_time("2026-12-31"), "2026-12-31");
}

TEST(SupportPanelRules, LimitsCountCharactersAfterTrimming) {
  struct Row {
    std::string subject;
    std::string description;
    bool create;
  };
  const std::vector<Row> rows = {
      {letters(100), letters(4000), true},
      {" " + letters(100) + "\n", "\t" + letters(4000) + " ", true},
      {letters(101), "вопрос", false},
      {"тема", letters(4001), false},
      {" ", "вопрос", false},
      {"тема", "\n\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.subject.size()) + "/" + std::to_string(row.description.size()));
    EXPECT_EQ(desktop::can_create(row.subject, row.description), row.create);
  }
  EXPECT_TRUE(desktop::can_send(letters(4000)));
  EXPECT_TRUE(desktop::can_send("  " + letters(4000) + "\n"));
  EXPECT_FALSE(desktop::can_send(letters(4001)));
  EXPECT_FALSE(desktop::can_send(" \n "));
}

TEST(SupportPanelRules, ThePanelShrinksWithASmallWindow) {
  struct Row {
    ImVec2 content;
    ImVec2 size;
  };
  const std::vector<Row> rows = {
      {{710.0f, 690.0f}, {400.0f, 586.0f}},
      {{500.0f, 420.0f}, {400.0f, 388.0f}},
      {{300.0f, 250.0f}, {268.0f, 218.0f}},
      {{20.0f, 10.0f}, {0.0f, 0.0f}},
  };
  for (const Row& row : rows) {
    const ImVec2 size = desktop::support_panel_size(row.content);
    EXPECT_EQ(size.x, row.size.x);
    EXPECT_EQ(size.y, row.size.y);
  }
}

class SupportPanelView : public AppTest {
 protected:
  void SetUp() override {
    make(ready_settings());
    sign_in();
    pass();
  }
  SupportPanel& panel() { return app_->screen<SupportPanel>(); }

  // The support requests queued since the last call.
  std::vector<desktop::SupportRequest> sent() {
    std::vector<desktop::SupportRequest> out;
    while (auto command = take_command()) {
      if (auto* s = std::get_if<worker::command::Support>(&*command)) {
        EXPECT_EQ(s->cabinet, 42u);
        out.push_back(s->request);
      }
    }
    return out;
  }
  void answer(desktop::SupportEvent event) {
    app_->apply(desktop::event::Support{std::move(event), 42});
    pass();
  }
};

TEST_F(SupportPanelView, TheFirstOpeningLoadsTheListAndAFailedLoadLoadsAgain) {
  click("Поддержка  ›");
  auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<rq::LoadChats>(requests[0]));
  EXPECT_TRUE(panel().busy);
  answer(ev::Status{"Нет ответа от API Tarvik"});
  click("×");
  EXPECT_FALSE(panel().open);
  click("Поддержка  ›");
  ASSERT_EQ(sent().size(), 1u);  // the list never arrived: loaded again
  answer(ev::ChatList{{chat("Тема", std::nullopt)}});
  click("×");
  click("Поддержка  ›");
  EXPECT_TRUE(sent().empty());
  click("Обновить");
  ASSERT_EQ(sent().size(), 1u);
}

TEST_F(SupportPanelView, WhileBusyOnlyTheCloseButtonWorks) {
  answer(ev::ChatList{{chat("Тема", std::nullopt)}});
  panel().open = true;
  struct Row {
    SupportView view;
    std::vector<std::string> controls;  // each drawn and disabled
  };
  const std::vector<Row> rows = {
      {SupportView::list, {"...", "+ Задать новый вопрос", "Обновить", "Тема"}},
      {SupportView::new_question, {"...", "‹ К обращениям", "Тема", "Описание", "Создать обращение"}},
      {SupportView::chat,
       {"...", "‹ К обращениям", "Обновить", "Сообщение", "Отправить", "Приложить журнал"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.view));
    panel().view = row.view;
    panel().open_chat = chat("Тема", std::nullopt);
    panel().composer = "ответ";
    panel().subject = "тема";
    panel().description = "вопрос";
    panel().busy = true;
    pass();
    for (const std::string& control : row.controls) {
      const desktop::DrawnWidget* widget = drawn(control);
      ASSERT_TRUE(widget) << control;
      EXPECT_FALSE(widget->enabled) << control;
    }
    const desktop::DrawnWidget* close = drawn("×");
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->enabled);
  }
  click("×");
  EXPECT_FALSE(panel().open);
}

TEST_F(SupportPanelView, AQuestionIsAskedWithItsTextsTrimmed) {
  answer(ev::ChatList{});
  panel().open = true;
  click("+ Задать новый вопрос");
  EXPECT_EQ(panel().view, SupportView::new_question);
  // The subject took the focus: a click on the title leaves it, so that the
  // texts set next are the fields' own.
  click("Новый вопрос");
  panel().subject = "  Не идёт обмен ";
  panel().description = "Строка 1\nСтрока 2\n";
  click("Создать обращение");
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  const auto* create = std::get_if<rq::CreateChat>(&requests[0]);
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create->subject, "Не идёт обмен");
  EXPECT_EQ(create->description, "Строка 1\nСтрока 2");
}

// A view that appears gives its first field the keyboard focus: what is
// typed at once goes into the subject of a new question, or into the reply
// of a chat just opened.
TEST_F(SupportPanelView, TheFirstFieldOfAViewTakesTheTypedKeys) {
  struct Row {
    const char* name;
    bool chat;
    const char* subject;
    const char* composer;
  };
  const Row rows[] = {
      {"a new question", false, "Не идёт обмен", ""},
      {"an open chat", true, "", "Не идёт обмен"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make(ready_settings());
    sign_in();
    answer(ev::ChatList{{chat("Тема", std::nullopt)}});
    panel().open = true;
    click(row.chat ? "Тема" : "+ Задать новый вопрос");
    if (row.chat) answer(ev::ChatOpened{chat("Тема", std::nullopt), {}});
    ASSERT_EQ(panel().view, row.chat ? SupportView::chat : SupportView::new_question);
    type("Не идёт обмен");
    EXPECT_EQ(panel().subject, row.subject);
    EXPECT_EQ(panel().description, "");
    EXPECT_EQ(panel().composer, row.composer);
  }
}

TEST_F(SupportPanelView, TheJournalGoesAfterItsQuestion) {
  answer(ev::ChatOpened{chat("Тема", std::nullopt), {}});
  panel().open = true;
  click("Приложить журнал");
  EXPECT_TRUE(panel().journal_confirmation);
  click("Отмена");
  EXPECT_FALSE(panel().journal_confirmation);
  EXPECT_TRUE(sent().empty());
  click("Приложить журнал");
  click("Отправить журнал");
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<rq::SendJournal>(requests[0]));
}

}  // namespace
}  // namespace desktop_test
