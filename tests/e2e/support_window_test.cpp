// The support chat in the window of the test build, signed in against the
// fake Tarvik service and its chat store, driven by real X input only: keys
// held about 60 ms and 35 ms apart, clicks with the button held, as a person
// gives them. What the window shows is read from the widget file, what it
// sent from the fake's store and request log; the screenshots of each step
// stay in the build folder ("artifacts/support-window").

#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <optional>
#include <thread>

#include "common/text.hpp"
#include "fakes/support_chats.hpp"
#include "support/settings_builder.hpp"
#include "support/test_support.hpp"
// Last: it brings Xlib, whose macros (Status) the project's headers use as names.
#include "e2e/signed_in_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using common::json::Value;

constexpr const char* support_button = "Поддержка  ›";
constexpr const char* subject = "Не идёт обмен";
const std::string description = "Продажи не выгружаются.\nС утра ошибка связи";
constexpr const char* answer_text = "Здравствуйте! Проверьте пароль.";
constexpr const char* reply = "Спасибо, всё работает";
constexpr const char* journal_name = "tarvik-connector-diagnostics.txt";
constexpr const char* journal_question = "Отправить диагностический журнал в этот чат?";

// The screenshot as a PNG file.
bool save_png(const e2e::Screenshot& shot, const std::filesystem::path& file) {
  if (!shot.valid()) return false;
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, shot.width(), shot.height());
  if (image == nullptr) return false;
  guchar* pixels = gdk_pixbuf_get_pixels(image);
  const int stride = gdk_pixbuf_get_rowstride(image);
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      const std::uint32_t value = shot.pixel(x, y).value_or(0);
      guchar* at = pixels + static_cast<std::ptrdiff_t>(y) * stride + x * 3;
      at[0] = static_cast<guchar>(value >> 16);
      at[1] = static_cast<guchar>(value >> 8);
      at[2] = static_cast<guchar>(value);
    }
  }
  const gboolean saved = gdk_pixbuf_save(image, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
  return saved != FALSE;
}

// The keys of one character in the Russian layout: X's own keysym of a
// Cyrillic letter (capitals with Shift), Enter for a line break, and the
// Unicode keysym of anything else.
std::vector<std::string> keys_of(char32_t c) {
  // The Cyrillic keysyms 0x6c0 to 0x6df hold the small letters in this order.
  static const std::u32string letters = U"юабцдефгхийклмнопярстужвьызшэщчъ";
  auto hex = [](unsigned value) {
    char name[16];
    std::snprintf(name, sizeof name, "0x%x", value);
    return std::string(name);
  };
  if (c == U'\n') return {"Return"};
  if (c == U'ё') return {hex(0x6a3)};
  if (c == U'Ё') return {"Shift_L", hex(0x6a3)};
  if (const auto at = letters.find(c); at != std::u32string::npos) {
    return {hex(0x6c0 + static_cast<unsigned>(at))};
  }
  if (c >= U'А' && c <= U'Я') {
    return {"Shift_L", hex(0x6c0 + static_cast<unsigned>(letters.find(c + 0x20)))};
  }
  char name[16];
  std::snprintf(name, sizeof name, "U%04X", static_cast<unsigned>(c));
  return {name};
}

class SupportWindowTest : public e2e::SignedInTest {
 protected:
  void arrange() override {
    // Typed as a Russian user types: the letters are on the keys of the layout.
    ASSERT_EQ(e2e::shell_output("setxkbmap -layout ru,us 2>&1"), "");
    artifacts_ = std::filesystem::path(TARVIK_TEST_BINARY_DIR) / "artifacts" / "support-window";
    std::filesystem::remove_all(artifacts_);
    std::filesystem::create_directories(artifacts_);
  }

  std::unique_ptr<e2e::Program> start_program() {
    // Exchange off: the worker serves the panel and no exchange runs between.
    const config::Settings settings = testing_support::SettingsBuilder(connection()).enabled(false);
    EXPECT_TRUE(config::save_json(config::settings_path(data_folder_), settings));
    return SignedInTest::start_program();
  }

  std::string shown() const { return testing_support::read_file(widgets_file()); }

  bool shows(const std::string& text, std::chrono::milliseconds limit = 10s) const {
    return e2e::eventually([&] { return last(text).has_value(); }, limit);
  }
  bool enabled(const std::string& text, std::chrono::milliseconds limit = 10s) const {
    return e2e::eventually([&] { return last(text) && last(text)->enabled; }, limit);
  }

  // The button held: the window sees the pointer once per pass.
  void click(const std::string& text) { held_click(last(text), text); }
  // Each key held 60 ms, 35 ms before the next; a line break is Enter.
  void type(const std::string& text) {
    const auto characters = common::decode_utf8(text);
    ASSERT_TRUE(characters) << text;
    for (char32_t c : *characters) keys(keys_of(c));
  }
  void keys(const std::vector<std::string>& keysyms) {
    EXPECT_TRUE(x11_->press_keys(keysyms, 60ms)) << keysyms.back();
    std::this_thread::sleep_for(35ms);
  }

  void screenshot(const std::string& name) {
    std::this_thread::sleep_for(300ms);  // the frame of the last change is on the screen
    const e2e::Screenshot shot(window_, folder_ / "window.xwd");
    EXPECT_TRUE(save_png(shot, artifacts_ / (name + ".png"))) << name;
  }

  std::filesystem::path artifacts_;
  fakes::SupportChats chats_{service_};
};

TEST_F(SupportWindowTest, AQuestionItsAnswerAReplyAndTheJournal) {
  ASSERT_NO_FATAL_FAILURE(sign_in("secret"));
  auto program = start_program();
  ASSERT_TRUE(shows(support_button, 20s)) << shown();
  ASSERT_NO_FATAL_FAILURE(await_window(*program));
  screenshot("1-button");

  // The panel opens on the list, which the first opening loads.
  click(support_button);
  ASSERT_TRUE(shows("Нет открытых обращений")) << shown();
  ASSERT_TRUE(enabled("+ Задать новый вопрос")) << shown();
  EXPECT_EQ(service_.requests("GET", "/api/crm/api/v1/customer/chat/list").size(), 1u);
  screenshot("2-list");

  // The question: the subject typed (its field has the keys at once), Tab
  // to the description, its lines with Enter, Tab to "Создать обращение"
  // and Space.
  click("+ Задать новый вопрос");
  ASSERT_TRUE(shows("Новый вопрос")) << shown();
  type(subject);
  keys({"Tab"});
  type(description);
  ASSERT_TRUE(enabled("Создать обращение")) << shown();
  screenshot("3-question");
  keys({"Tab"});
  keys({"space"});

  // The new chat opens: the description shows, sent with its marker.
  ASSERT_TRUE(e2e::eventually([&] { return chats_.chats().size() == 1; }, 10s)) << shown();
  ASSERT_TRUE(shows("Сообщение")) << shown();
  const std::string id = chats_.chats()[0].id;
  ASSERT_TRUE(shows("Продажи не выгружаются.")) << shown();  // the first line of its label
  EXPECT_TRUE(last(subject)) << shown();

  // Listed, and opened again from the list.
  click("‹ К обращениям");
  ASSERT_TRUE(shows("Мои обращения")) << shown();
  ASSERT_TRUE(enabled(subject)) << shown();
  EXPECT_FALSE(last("Нет открытых обращений")) << shown();
  screenshot("4-listed");
  click(subject);
  ASSERT_TRUE(shows("Сообщение")) << shown();

  // Support answers; "Обновить" shows it.
  ASSERT_TRUE(chats_.add_answer(id, answer_text));
  EXPECT_FALSE(last(answer_text));
  click("Обновить");
  ASSERT_TRUE(shows(answer_text)) << shown();
  EXPECT_TRUE(last("Поддержка")) << shown();

  // The reply, typed into the composer and sent; the reload shows it.
  click("Сообщение");
  type(reply);
  ASSERT_TRUE(enabled("Отправить")) << shown();
  click("Отправить");
  ASSERT_TRUE(shows(reply)) << shown();
  screenshot("5-chat");

  // The journal goes after its question.
  click("Приложить журнал");
  ASSERT_TRUE(shows(journal_question)) << shown();
  screenshot("6-journal-question");
  click("Отправить журнал");
  ASSERT_TRUE(shows(journal_name)) << shown();
  EXPECT_FALSE(last(journal_question)) << shown();

  // Saved through "..." and "Сохранить журнал": the status names the file.
  click("...");
  ASSERT_TRUE(shows("Сохранить журнал")) << shown();
  screenshot("7-menu");
  click("Сохранить журнал");
  const std::string saved_prefix = "Журнал сохранён в ";
  std::optional<std::string> notice;
  ASSERT_TRUE(e2e::eventually(
      [&] {
        for (const auto& widget : widgets()) {
          if (widget.text.starts_with(saved_prefix)) notice = widget.text;
        }
        return notice.has_value();
      },
      10s))
      << shown();
  screenshot("8-saved");
  const std::filesystem::path saved = notice->substr(saved_prefix.size());
  EXPECT_TRUE(std::filesystem::is_regular_file(saved)) << saved;
  EXPECT_EQ(saved.filename(), journal_name);
  const std::string exported = testing_support::read_file(saved);
  EXPECT_TRUE(exported.starts_with("Tarvik.Connector/0.0.2\n")) << exported;

  // The fake holds each text once: the question, the description with its
  // marker, the answer, the reply and the journal with its bytes.
  const auto stored = chats_.chats();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, subject);
  std::vector<std::string> texts;
  for (const Value& message : stored[0].messages) texts.push_back(message.value("text", ""));
  EXPECT_EQ(texts, (std::vector<std::string>{description, answer_text, reply,
                                             "Диагностика Tarvik.Connector"}));
  ASSERT_EQ(stored[0].messages.size(), 4u);
  EXPECT_EQ(stored[0].messages[0].value("externalId", ""), "tarvik-connector-first-" + id);
  EXPECT_FALSE(stored[0].messages[2].contains("externalId"));
  EXPECT_EQ(stored[0].messages[3].value("mediaFileName", ""), journal_name);
  const auto created = service_.requests("POST", "/api/crm/api/v1/customer/chat");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].query.find("chatName")->second, subject);
  const auto posts = service_.requests("POST", "/api/crm/api/v1/customer/message");
  ASSERT_EQ(posts.size(), 3u);
  const fakes::FormPart& file = posts[2].parts.back();
  EXPECT_EQ(file.name, "file");
  EXPECT_EQ(file.filename, journal_name);
  EXPECT_EQ(file.content_type, "text/plain");
  EXPECT_EQ(file.content, exported) << "the journal did not change between sending and saving";

  close_and_await_exit(*program, window_);
}

}  // namespace
