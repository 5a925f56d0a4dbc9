// The support panel as the window draws it: its rules for titles, dates and
// limits, its size, the first load and what stays usable while it is busy.

#include "app_fixture.hpp"
#include "platform/keyboard_nav.hpp"

namespace desktop_test {
namespace {

using desktop::SupportPanel;
using desktop::SupportView;
namespace ev = desktop::support_event;
namespace rq = desktop::support_request;

// Each letter takes two bytes in UTF-8, so letters(4000) is 8000 bytes long. A limit that counted
// bytes would refuse texts the tests expect to pass.
std::string letters(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "я";
  return text;
}

// Each chat made here has the same id. A test that must tell two chats apart has to change one of
// them, as the test of closed chats does.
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
  // A missing or blank name gives the general title. The state line takes the first ten characters
  // of the date, so "2026-12", being too short, is left out just as a missing date is.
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
  // The time is cut from the text and not converted: 10:20 stays 10:20 in spite of the +03:00
  // offset. A date with no time comes back unchanged.
  EXPECT_EQ(desktop::message_time("2026-12-31T10:20:30.123456+03:00"), "2026-12-31 10:20");
  EXPECT_EQ(desktop::message_time("2026-12-31"), "2026-12-31");
}

TEST(SupportPanelRules, LimitsCountCharactersAfterTrimming) {
  struct Row {
    std::string subject;
    std::string description;
    bool create;
  };
  // Both limits are inclusive, 100 for the subject and 4000 for the description. The second row
  // has 102 characters in each padded subject and 4002 in the description, and passes because the
  // blanks are trimmed before counting.
  const std::vector<Row> rows = {
      {letters(100), letters(4000), true},
      {" " + letters(100) + "\n", "\t" + letters(4000) + " ", true},
      {letters(101), "вопрос", false},
      {"тема", letters(4001), false},
      {" ", "вопрос", false},
      {"тема", "\n\n", false},
  };
  for (const Row& row : rows) {
    // The trace shows bytes, not characters: the first row reads 200/8000.
    SCOPED_TRACE(std::to_string(row.subject.size()) + "/" + std::to_string(row.description.size()));
    EXPECT_EQ(desktop::can_create(row.subject, row.description), row.create);
  }
  // A reply has the same limit as a description, and a blank one cannot be sent.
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
  // The rows fit a panel of at most 400 by 586 that leaves 32 points free in each direction. For
  // 500 by 420 the width stays 400 and the height is 420 - 32 = 388. For 20 by 10 the difference
  // is negative and the size stops at zero.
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

// Drives the panel inside the whole app: a test clicks or sets fields, reads the queued requests
// with sent() and plays the worker's part with answer().
class SupportPanelView : public AppTest {
 protected:
  void SetUp() override {
    make(ready_settings());
    sign_in();
    pass();
  }
  // A reference to the app's own panel, so what a test sets here is what the next pass draws.
  SupportPanel& panel() { return app_->screen<SupportPanel>(); }

  // The support requests queued since the last call.
  std::vector<desktop::SupportRequest> sent() {
    std::vector<desktop::SupportRequest> out;
    // Empties the whole queue. Commands of other kinds are dropped on the way, and a later call
    // returns just what was queued in between.
    while (auto command = take_command()) {
      if (auto* s = std::get_if<worker::command::Support>(&*command)) {
        EXPECT_EQ(s->cabinet, 42u);
        out.push_back(s->request);
      }
    }
    return out;
  }
  // Applies the event under cabinet 42, the same number that sent() expects, then draws a pass so
  // that the widgets match the new state.
  void answer(desktop::SupportEvent event) {
    app_->apply(desktop::event::Support{std::move(event), 42});
    pass();
  }

  // A pass as the window's shell runs it, with keyboard navigation.
  void keyboard_pass() {
    // The navigation call has to come inside the frame and before the app draws its widgets.
    ImGui::NewFrame();
    platform::navigate_every_item();
    app_->update(shell_);
    app_->ui(shell_);
    ImGui::Render();
  }
  // A key pressed for one pass and let go in the next.
  void tap(ImGuiKey key) {
    // ImGui takes a key as pressed when it goes from up to down. Without the pass that lets it go,
    // a second Tab would look like the first one still held. The key itself is the index into
    // KeysDown, which relies on the one-to-one KeyMap set by the Tab test.
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[key] = true;
    keyboard_pass();
    io.KeysDown[key] = false;
    keyboard_pass();
  }

  // The last widget drawn with the text: a field comes after its label.
  const desktop::DrawnWidget* last(std::string_view text) const {
    // Runs through the whole list so that a later match replaces an earlier one; null if there is
    // none. The pointer leads into drawn_ and must not outlive a change to that list.
    const desktop::DrawnWidget* found = nullptr;
    for (const auto& widget : drawn_) {
      if (widget.text == text) found = &widget;
    }
    return found;
  }
  // The widgets of the open panel: from its heading on.
  std::vector<desktop::DrawnWidget> panel_widgets() const {
    std::vector<desktop::DrawnWidget> out;
    // Once the heading is met the flag stays set, so whatever is drawn after it counts as the
    // panel's. With no heading the result is empty.
    bool inside = false;
    for (const auto& widget : drawn_) {
      inside = inside || widget.text == "Поддержка Tarvik";
      if (inside) out.push_back(widget);
    }
    return out;
  }
};

TEST_F(SupportPanelView, TheFirstOpeningLoadsTheListAndAFailedLoadLoadsAgain) {
  click("Поддержка  ›");
  auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<rq::LoadChats>(requests[0]));
  // The panel turns busy as soon as the request is queued, not when the worker takes it.
  EXPECT_TRUE(panel().busy);
  // A status ends the wait but does not count as a loaded list, which is why the next opening asks
  // again.
  answer(ev::Status{"Нет ответа от API Tarvik"});
  click("×");
  EXPECT_FALSE(panel().open);
  click("Поддержка  ›");
  ASSERT_EQ(sent().size(), 1u);  // the list never arrived: loaded again
  answer(ev::ChatList{{chat("Тема", std::nullopt)}});
  click("×");
  click("Поддержка  ›");
  // The loaded list outlives closing the panel, so this opening sends nothing, while the refresh
  // button below still asks.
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
    // A chat and valid texts are in place, so that the buttons are disabled by busy alone. An
    // empty reply, for one, cannot be sent anyway.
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
  // The panel is still busy from the last row, so this click shows that closing works during a
  // request.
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
  // Trimming takes the outer blanks and the last line break; the break between the two lines
  // stays.
  EXPECT_EQ(create->subject, "Не идёт обмен");
  EXPECT_EQ(create->description, "Строка 1\nСтрока 2");
}

TEST_F(SupportPanelView, TheSubjectTakesTheKeysOfANewQuestion) {
  answer(ev::ChatList{});
  panel().open = true;
  click("+ Задать новый вопрос");
  // Focus asked for while a view is drawn reaches the field in a later pass, so passes go by
  // before the characters are queued. The two after them let the field take the text.
  pass();
  pass();
  ImGui::GetIO().AddInputCharactersUTF8("Тема");
  pass();
  pass();
  EXPECT_EQ(panel().subject, "Тема");
  EXPECT_EQ(panel().description, "");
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
    // A new app for each row, so that neither text nor focus is left over from the row before.
    make(ready_settings());
    sign_in();
    answer(ev::ChatList{{chat("Тема", std::nullopt)}});
    panel().open = true;
    // For a chat the click is followed by the worker's ChatOpened, and the view is checked after
    // that answer.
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
  // The first click just raises the question. Cancelling takes it back, and the empty queue proves
  // that neither step sent anything.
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

TEST_F(SupportPanelView, TheViewsTakeThePanelsWidthAndStayInsideIt) {
  const support::Chat listed = chat("Тема", "2026-12-31T10:20:30Z");
  struct Row {
    const char* name;
    ImVec2 window;
    SupportView view;
    bool confirmation;
    std::vector<std::string> full_width;  // controls that end at the panel's inner edge
  };
  const std::vector<Row> rows = {
      {"list", {710.0f, 690.0f}, SupportView::list, false, {"+ Задать новый вопрос"}},
      {"question", {710.0f, 690.0f}, SupportView::new_question, false,
       {"Тема", "Описание", "Создать обращение"}},
      {"chat", {710.0f, 690.0f}, SupportView::chat, false, {"Сообщение"}},
      {"journal question", {710.0f, 690.0f}, SupportView::chat, true, {"Сообщение"}},
      {"small window, question", {500.0f, 420.0f}, SupportView::new_question, false,
       {"Создать обращение"}},
      {"small window, journal question", {500.0f, 420.0f}, SupportView::chat, true, {"Сообщение"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The window size is set before the passes, since the panel's size follows from it.
    ImGui::GetIO().DisplaySize = row.window;
    answer(ev::ChatList{{listed}});
    panel().open = true;
    panel().view = row.view;
    panel().open_chat = listed;
    panel().messages = {};
    panel().journal_confirmation = row.confirmation;
    // A long path with few places to break, to show that the status line stays within the panel
    // too.
    panel().status = "Журнал сохранён в /home/user/.local/share/Tarvik.Ambrova/diagnostics/42/"
                     "tarvik-connector-diagnostics.txt";
    // ImGui lays out some sizes from what it measured in the previous frame, so the positions are
    // read after a second pass.
    pass();
    pass();
    const desktop::DrawnWidget* close = drawn("×");
    ASSERT_TRUE(close);
    const float right = close->max.x;  // the panel's inner edge
    // The body starts below the header's buttons and is 74 points shorter than the panel.
    const desktop::DrawnWidget* menu = drawn("...");
    ASSERT_TRUE(menu);
    // For the 710 by 690 window the body is 586 - 74 = 512 points high, for 500 by 420 it is 388 -
    // 74 = 314. It starts one item spacing below the menu button.
    const float bottom = menu->max.y + ImGui::GetStyle().ItemSpacing.y +
                         desktop::support_panel_size(row.window).y - 74.0f;
    for (const std::string& control : row.full_width) {
      const desktop::DrawnWidget* widget = last(control);
      ASSERT_TRUE(widget) << control;
      // Half a point of tolerance leaves room for rounding.
      EXPECT_NEAR(widget->max.x, right, 0.5f) << control;
    }
    for (const auto& widget : panel_widgets()) {
      EXPECT_LE(widget.max.y, bottom) << widget.text;
      EXPECT_LE(widget.max.x, right + 0.5f) << widget.text;
    }
  }
}

TEST_F(SupportPanelView, TabGoesFromTheHeaderIntoTheBody) {
  ImGuiIO& io = ImGui::GetIO();
  // Maps each ImGui key to the same index in KeysDown, so that tap() can use the key as the index.
  for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
  platform::enable_keyboard_navigation();
  answer(ev::ChatList{});
  panel().open = true;
  pass();
  // A click on the panel's own background gives it the keyboard.
  const desktop::DrawnWidget* heading = drawn("Поддержка Tarvik");
  ASSERT_TRUE(heading);
  // Six points left of the heading and two below it, to hit the background and not a widget.
  io.MousePos = {heading->min.x - 6.0f, heading->max.y + 2.0f};
  // Move, press and release take a pass each, so that ImGui sees the pointer over the panel before
  // the button goes down.
  keyboard_pass();
  io.MouseDown[0] = true;
  keyboard_pass();
  io.MouseDown[0] = false;
  keyboard_pass();
  // "...", "×", then the first button of the body; Space presses it.
  for (int i = 0; i < 3; ++i) tap(ImGuiKey_Tab);
  tap(ImGuiKey_Space);
  // The new question view proves that Space pressed the first button of the body; the panel still
  // being open proves it was not the close button.
  EXPECT_EQ(panel().view, SupportView::new_question);
  EXPECT_TRUE(panel().open);
}

TEST_F(SupportPanelView, AChatOpensAtItsNewestMessage) {
  // Thirty messages are more than the area can show at once, so the newest is in view only if the
  // area has scrolled.
  std::vector<support::Message> messages(30);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    messages[i].text = "Сообщение номер " + std::to_string(i);
    messages[i].is_answer = i % 2 == 0;
  }
  panel().open = true;
  answer(ev::ChatOpened{chat("Тема", std::nullopt), messages});
  pass();
  const desktop::DrawnWidget* newest = drawn("Сообщение номер 29");
  // The label and the field share this text; the field is the later of the two.
  const desktop::DrawnWidget* composer = last("Сообщение");
  ASSERT_TRUE(newest && composer);
  EXPECT_LT(newest->max.y, composer->min.y) << "the newest message is in view";
  // Together the two bounds put the end of the newest message less than 80 points above the reply
  // field, so the area is at its end and not merely somewhere near it.
  EXPECT_GT(newest->max.y, composer->min.y - 80.0f);
  // Scrolled by the user, the area stays where it is until the next opening.
  EXPECT_FALSE(panel().scroll_to_latest);
}

TEST_F(SupportPanelView, ClosedChatsOpenFromTheirSection) {
  support::Chat open_one = chat("Открытый", std::nullopt);
  support::Chat closed_one = chat("Закрытый", "2026-12-31T10:20:30Z", true);
  // Without its own id this chat would equal the open one, and the last check could not tell which
  // of them was asked for.
  closed_one.chat_uuid = "0123abcd-4567-89ef-abcd-0123456789aa";
  answer(ev::ChatList{{open_one, closed_one}});
  panel().open = true;
  pass();
  EXPECT_TRUE(drawn("Открытый"));
  EXPECT_FALSE(drawn("Закрытый")) << "folded until asked";
  // The section has to be unfolded before the chat in it can be clicked. Unfolding sends nothing:
  // one request is found in the end.
  click("Закрытые обращения");
  click("Закрытый");
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  const auto* open = std::get_if<rq::OpenChat>(&requests[0]);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->chat_id, closed_one.chat_uuid);
}

}  // namespace
}  // namespace desktop_test
