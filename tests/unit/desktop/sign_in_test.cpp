// The sign-in screens driven like a user would: the pointer and the keys of
// a headless context, the commands read back from the worker's queue.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "app_fixture.hpp"
#include "desktop/input_row.hpp"
#include "desktop/sign_in_view.hpp"

namespace {

using namespace desktop;
using desktop_test::AppTest;

// Covers the way into the App: which sign-in screen is shown, when the password form and the code
// card send a command, how the Yandex page opens and closes, and what is wiped afterwards. Input
// goes through the toolkit as clicks, typed characters and key presses; results are read from the
// screen's state, the widgets drawn and the command queue, while worker answers are applied as
// events. The App starts in the restoring phase, so a session event has to come before the form
// appears. The last tests search the toolkit's own memory for a typed password, which is why its
// internal header is included.
class SignInTest : public AppTest {
 protected:
  void SetUp() override { make(); }

  // Ends the restoring phase without a session, which leads to the password form.
  void signed_out() { app_->apply(event::Session{auth::SignedOut{}}); }

  // The form drawn and a click on its title: the field that took the focus
  // is left, so that the texts set next are the fields' own.
  void leave_fields() { click("Авторизация"); }
  void fill(const char* login, const char* password) {
    // Writes straight into the state. A field being edited keeps its own copy of the text in the
    // toolkit and would not take this over, so it suits a form that is not drawn yet or whose
    // fields were left.
    app_->screen<SignInScreen>().login = login;
    app_->screen<SignInScreen>().password = common::Secret::from(password);
  }
  bool enabled(std::string_view text) {
    // Draws first, so that state set just before counts. A widget that is not drawn gives false as
    // well.
    pass();
    const DrawnWidget* widget = drawn(text);
    return widget != nullptr && widget->enabled;
  }
  // Takes every slot of the queue.
  void fill_queue() {
    // Runs until the queue refuses, so it works whatever is already waiting.
    while (app_->command_queue().try_send(worker::command::RefreshCabinet{})) {
    }
  }

  // The pages the App opened and how many of them it closed.
  [[nodiscard]] std::size_t pages_closed() const {
    // The shell's page records remain after the App lets go of a page, so a closed one can still
    // be counted.
    std::size_t closed = 0;
    for (const auto& page : shell_.pages.pages) closed += page->closed ? 1 : 0;
    return closed;
  }
};

TEST_F(SignInTest, ChoosesTheScreenFromThePhaseThePageAndTheChallenge) {
  struct Row {
    const char* name;
    std::optional<auth::SessionState> session;  // nothing: still restoring
    bool page = false;
    bool challenge = false;
    const char* shown;
  };
  // The rows with several conditions at once fix the priority: the session phase beats an open
  // page, an open page beats a challenge, and a challenge beats the form.
  const Row rows[] = {
      {"restoring", std::nullopt, true, true, "Восстанавливаем вход в Tarvik…"},
      {"failed", auth::Failed{"Tarvik не отвечает"}, true, true, "Повторить"},
      {"keychain", auth::KeychainUnreadable{}, false, false, "Повторить"},
      {"page open", auth::SignedOut{}, true, true, "Вход через Яндекс"},
      {"challenge", auth::SignedOut{}, false, true, "Подтверждение входа через Яндекс"},
      {"form", auth::SignedOut{}, false, false, "Авторизация"},
  };
  const char* screens[] = {"Восстанавливаем вход в Tarvik…", "Повторить", "Вход через Яндекс",
                           "Подтверждение входа через Яндекс", "Авторизация"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make();
    // The session comes before the page, because a session event closes an open page.
    if (row.session) app_->apply(event::Session{*row.session});
    if (row.page) app_->screen<SignInScreen>().yandex_window.emplace(*yandex::YandexLogin::open(shell_, yandex_));
    if (row.challenge) app_->screen<SignInScreen>().pending_challenge = common::Secret::from("challenge");
    pass();
    for (const char* screen : screens) {
      // Exactly one of the texts may be drawn. They are compared by content, as equal literals
      // need not share an address.
      EXPECT_EQ(drawn(screen) != nullptr, std::strcmp(screen, row.shown) == 0) << screen;
    }
    EXPECT_TRUE(drawn("0.0.2"));
  }
  // The failure card holds the reason.
  make();
  // This event carries no text of its own, unlike Failed, so the card has to supply the reason.
  app_->apply(event::Session{auth::KeychainUnreadable{}});
  pass();
  EXPECT_TRUE(drawn("Не удалось прочитать сохранённый вход из хранилища учётных данных"));
}

TEST_F(SignInTest, SignInIsEnabledOnlyForACompleteFormWhileNotBusy) {
  struct Row {
    const char* name;
    const char* login;
    const char* password;
    bool code_shown;
    const char* code;
    bool busy;
    bool enabled;
  };
  // A login of blanks counts as empty, U+00A0 and U+3000 included, and so does a code of spaces.
  // The password counts as typed, so three spaces are enough. The code matters just while its
  // field is shown.
  const Row rows[] = {
      {"complete", "seller", "secret", false, "", false, true},
      {"empty login", "", "secret", false, "", false, false},
      {"blank login", " \t ", "secret", false, "", false, false},
      {"login of no-break spaces", "\u00A0\u3000", "secret", false, "", false, false},
      {"empty password", "seller", "", false, "", false, false},
      {"password of blanks counts", "seller", "   ", false, "", false, true},
      {"code shown and empty", "seller", "secret", true, "", false, false},
      {"code shown and blank", "seller", "secret", true, "  ", false, false},
      {"code shown and typed", "seller", "secret", true, " 123456 ", false, true},
      {"code hidden and blank", "seller", "secret", false, "  ", false, true},
      {"busy", "seller", "secret", false, "", true, false},
  };
  signed_out();
  // The login field takes the focus when the form appears, and left active it would hold its own
  // text against the values of the rows.
  leave_fields();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one App, so a row sets the login, password, code, code field and busy flag
    // anew, and nothing of the row before decides its result.
    fill(row.login, row.password);
    app_->screen<SignInScreen>().code_field_shown = row.code_shown;
    app_->screen<SignInScreen>().one_time_code = common::Secret::from(row.code);
    app_->screen<SignInScreen>().busy = row.busy;
    // enabled() makes the pass whose widgets the drawn() check below reads.
    EXPECT_EQ(enabled("Войти"), row.enabled);
    EXPECT_EQ(drawn("Код 2FA") != nullptr, row.code_shown);
    // This way in needs no login or password, so just a request in flight blocks it.
    EXPECT_EQ(enabled("Войти через Яндекс"), !row.busy);
    EXPECT_EQ(drawn("Входим в Tarvik…") != nullptr, row.busy);
  }
}

TEST_F(SignInTest, EnterInThePasswordFieldSendsOnceAndOnlyForACompleteForm) {
  signed_out();
  fill("seller", "");
  click("Пароль");
  press(ImGuiKey_Enter);
  EXPECT_EQ(queued(), 0u) << "an incomplete form is not sent";
  EXPECT_FALSE(app_->screen<SignInScreen>().busy);

  // Enter ended the edit, so the field needs a new click before it takes text.
  click("Пароль");
  type("pa ss");
  // Held long enough for the key to repeat.
  press(ImGuiKey_Enter, 60);
  // Further passes after the release would bring a late second send to light.
  for (int i = 0; i < 3; ++i) pass();
  ASSERT_EQ(queued(), 1u);
  auto command = take_command();
  // std::get throws when the command is another one, which fails the test too.
  auto& sign_in = std::get<worker::command::SignIn>(*command);
  EXPECT_EQ(sign_in.login, "seller");
  EXPECT_EQ(sign_in.password.view(), "pa ss");
  EXPECT_TRUE(sign_in.code.empty());
  EXPECT_TRUE(app_->screen<SignInScreen>().busy);
  EXPECT_FALSE(app_->screen<SignInScreen>().password_visible);
}

TEST_F(SignInTest, SignInSendsAsTypedOrShowsTheBusyNotice) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full queue" : "free queue");
    make();
    signed_out();
    // The blanks must arrive unchanged in the command: they are ignored when the form decides
    // whether it is complete, but not cut from what is sent.
    fill(" seller ", " pass ");
    app_->screen<SignInScreen>().code_field_shown = true;
    app_->screen<SignInScreen>().one_time_code = common::Secret::from(" 12 ");
    app_->screen<SignInScreen>().password_visible = true;
    if (full) fill_queue();
    click("Войти");
    // A refused send must leave the form usable, because no answer would come to clear the flag.
    // The password is masked again in both rounds.
    EXPECT_EQ(app_->screen<SignInScreen>().busy, !full);
    EXPECT_FALSE(app_->screen<SignInScreen>().password_visible);
    EXPECT_EQ(app_->notice, full ? busy_notice : "");
    if (full) continue;
    auto command = take_command();
    ASSERT_TRUE(command);
    auto& sign_in = std::get<worker::command::SignIn>(*command);
    EXPECT_EQ(sign_in.login, " seller ");
    EXPECT_EQ(sign_in.password.view(), " pass ");
    EXPECT_EQ(sign_in.code.view(), " 12 ");
  }
}

TEST_F(SignInTest, EditingTheLoginOrPasswordHidesTheCodeField) {
  for (const char* field : {"Логин", "Пароль"}) {
    SCOPED_TRACE(field);
    make();
    signed_out();
    fill("seller", "secret");
    // The answer that asks for a code is what makes the field appear.
    app_->apply(event::SignIn{auth::SignInStep::code_required});
    pass();
    ASSERT_TRUE(drawn("Код 2FA"));
    click("Код 2FA");
    type("654321");
    EXPECT_EQ(app_->screen<SignInScreen>().one_time_code.view(), "654321");
    // Planted so that the edit below is seen to clear the notice too, not just the code.
    app_->notice = "Вход в Tarvik не выполнен. Проверьте логин, пароль и код";
    // Only looking at a field changes nothing.
    click(field);
    EXPECT_TRUE(app_->screen<SignInScreen>().code_field_shown);
    // A single typed character is enough to count as an edit; the click before it is not.
    type("ж");
    EXPECT_FALSE(app_->screen<SignInScreen>().code_field_shown);
    EXPECT_TRUE(app_->screen<SignInScreen>().one_time_code.empty());
    EXPECT_EQ(app_->notice, "");
    // The flag changes in the pass that takes the key, so the missing field is looked for one pass
    // later.
    pass();
    EXPECT_FALSE(drawn("Код 2FA"));
  }
  // This reads the App of the last round, where the password was the edited field; the character
  // was added at the end of the text.
  EXPECT_EQ(app_->screen<SignInScreen>().password.view(), "secretж");
}

// The field that appears, and the first field of a screen that appears,
// takes the keyboard focus: what is typed at once goes into it. The focus is
// given once: a field clicked afterwards keeps it.
TEST_F(SignInTest, TheFieldThatAppearsTakesTheTypedKeys) {
  enum class Shows { form, form_after_yandex, code_field, code_card };
  struct Row {
    const char* name;
    Shows shows;
    const char* login;  // what the login holds afterwards
    const char* code;   // and the code
  };
  const Row rows[] = {
      {"the form", Shows::form, "123456", ""},
      {"the form after the Yandex page", Shows::form_after_yandex, "123456", ""},
      {"the code field the service asked for", Shows::code_field, "seller", "123456"},
      {"the code card", Shows::code_card, "seller", "123456"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make();
    // Draws the restoring screen first, so that the form appears as a new screen and is not there
    // from the first pass on.
    pass();
    switch (row.shows) {
      case Shows::form:
        signed_out();
        break;
      case Shows::form_after_yandex:
        signed_out();
        // The page takes the form's place, and cancelling brings the form back. That counts as a
        // new appearance, so the login gets the focus again.
        click("Войти через Яндекс");
        ASSERT_TRUE(drawn("Вход через Яндекс"));
        click("Отмена");
        break;
      case Shows::code_field:
        signed_out();
        fill("seller", "secret");
        // The form must be complete for this click to send anything. The answer then brings the
        // code field, which has to get the focus although the login is the form's first field.
        click("Войти");
        ASSERT_TRUE(app_->screen<SignInScreen>().busy);
        app_->apply(event::SignIn{auth::SignInStep::code_required});
        break;
      case Shows::code_card:
        signed_out();
        fill("seller", "secret");
        // The form is drawn before the card replaces it, so the focus has to move from one
        // screen's field to the other's.
        pass();
        app_->screen<SignInScreen>().pending_challenge = common::Secret::from("challenge");
        break;
    }
    pass();
    type("123456");
    EXPECT_EQ(app_->screen<SignInScreen>().login, row.login);
    EXPECT_EQ(app_->screen<SignInScreen>().one_time_code.view(), row.code);
    // The card has no password field to click.
    if (row.shows == Shows::code_card) continue;
    // If the focus were given again in a later pass, the 7 would end up in the login instead of
    // the password.
    click("Пароль");
    type("7");
    EXPECT_EQ(app_->screen<SignInScreen>().login, row.login) << "the focus stays where it went";
  }
}

TEST_F(SignInTest, TheToggleShowsAndHidesThePassword) {
  signed_out();
  pass();
  ASSERT_TRUE(drawn("Показать пароль"));
  // One button changes its label with the state, so the second click has to look for the other
  // text.
  click("Показать пароль");
  EXPECT_TRUE(app_->screen<SignInScreen>().password_visible);
  click("Скрыть пароль");
  EXPECT_FALSE(app_->screen<SignInScreen>().password_visible);
}

TEST_F(SignInTest, RetryQueuesTheRestoreOrLeavesTheCardSilently) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full queue" : "free queue");
    make();
    app_->apply(event::Session{auth::Failed{"Tarvik не отвечает"}});
    if (full) fill_queue();
    // Lets the full round show that a refused retry added nothing. Unlike a refused sign-in it
    // shows no notice, and the failure card stays.
    const std::size_t before = queued();
    click("Повторить");
    EXPECT_EQ(std::holds_alternative<session_phase::Restoring>(app_->screen<SignInScreen>().phase), !full);
    EXPECT_EQ(app_->notice, "");
    if (full) {
      EXPECT_EQ(queued(), before);
      EXPECT_TRUE(drawn("Повторить"));
    } else {
      auto command = take_command();
      ASSERT_TRUE(command);
      EXPECT_TRUE(std::holds_alternative<worker::command::RetrySession>(*command));
      EXPECT_TRUE(drawn("Восстанавливаем вход в Tarvik…"));
    }
  }
}

TEST_F(SignInTest, TheYandexButtonWipesTheFormOrShowsWhyItCannotOpen) {
  signed_out();
  fill("seller", "secret");
  app_->apply(event::SignIn{auth::SignInStep::code_required});
  // The code is filled as well, so that its wiping can be seen; the login is the entry that stays.
  app_->screen<SignInScreen>().one_time_code = common::Secret::from("123");
  // A baseline for the counter: opening the page has to ask the shell for at least one more
  // repaint.
  const int repaints = shell_.repaints->now;
  click("Войти через Яндекс");
  EXPECT_TRUE(app_->screen<SignInScreen>().yandex_window);
  EXPECT_TRUE(app_->screen<SignInScreen>().password.empty());
  EXPECT_TRUE(app_->screen<SignInScreen>().one_time_code.empty());
  EXPECT_FALSE(app_->screen<SignInScreen>().code_field_shown);
  EXPECT_EQ(app_->screen<SignInScreen>().login, "seller");
  EXPECT_GT(shell_.repaints->now, repaints);
  EXPECT_TRUE(drawn("Вход через Яндекс"));

  // "Отмена" releases the page: back to the form, nothing sent, no notice.
  click("Отмена");
  EXPECT_FALSE(app_->screen<SignInScreen>().yandex_window);
  EXPECT_EQ(pages_closed(), 1u);
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(app_->notice, "");
  EXPECT_TRUE(drawn("Авторизация"));

  // A page that does not open: its text, and the form as it was.
  shell_.pages.fail = true;
  // Filled again, since the successful opening above wiped the password. A failed opening must
  // leave it alone.
  fill("seller", "secret");
  click("Войти через Яндекс");
  EXPECT_FALSE(app_->screen<SignInScreen>().yandex_window);
  EXPECT_EQ(app_->notice, "Не удалось открыть окно входа Яндекса");
  EXPECT_EQ(app_->screen<SignInScreen>().password.view(), "secret");
}

TEST_F(SignInTest, TheYandexButtonOpensTheAuthorizationPageBelowTheTopBar) {
  signed_out();
  click("Войти через Яндекс");
  ASSERT_EQ(shell_.pages.pages.size(), 1u);
  const auto& page = *shell_.pages.pages.front();
  EXPECT_TRUE(page.first_url.starts_with("https://oauth.yandex.ru/authorize?response_type=code&"))
      << page.first_url;
  // These are the first bounds the page received: it starts at 55 from the top, and 55 + 635 = 690
  // gives its lower edge.
  EXPECT_EQ(page.bounds.front(), (platform::Bounds{0, 55, 710, 635}));
  EXPECT_EQ(page.focused, 1);
}

// The page follows the bar: it begins where the bar's "Отмена" ends.
TEST_F(SignInTest, TheYandexPageBeginsBelowTheTopBar) {
  signed_out();
  click("Войти через Яндекс");
  pass();
  ASSERT_EQ(shell_.pages.pages.size(), 1u);
  const auto& page = *shell_.pages.pages.front();
  ASSERT_TRUE(drawn("Отмена"));
  // Uses the latest bounds, after the bar was laid out. The page may start at the button's lower
  // edge or below it, while its own lower edge stays at 690.
  EXPECT_GE(static_cast<float>(page.bounds.back().y), drawn("Отмена")->max.y);
  EXPECT_EQ(page.bounds.back().y + page.bounds.back().height, 690);
}

TEST_F(SignInTest, ForgotPasswordOpensTheLostPasswordPageOrShowsWhyItCannot) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "refused" : "opened");
    make();
    signed_out();
    open_url_fails_ = fails;
    // The list belongs to the fixture and outlives make(), so the entry of the first round is
    // removed.
    opened_urls_.clear();
    click("Забыли пароль?");
    // The attempt is recorded even when the opening is refused, so one entry is expected in both
    // rounds.
    ASSERT_EQ(opened_urls_.size(), 1u);
    EXPECT_TRUE(opened_urls_.front().ends_with("/application/lostpass")) << opened_urls_.front();
    EXPECT_EQ(app_->notice, fails ? "Не удалось открыть страницу восстановления пароля" : "");
    EXPECT_EQ(queued(), 0u);
  }
}

TEST_F(SignInTest, ASessionEventClosesTheYandexPage) {
  signed_out();
  click("Войти через Яндекс");
  ASSERT_TRUE(app_->screen<SignInScreen>().yandex_window);
  // Even an event that repeats the present signed-out phase closes the page.
  app_->apply(event::Session{auth::SignedOut{}});
  EXPECT_FALSE(app_->screen<SignInScreen>().yandex_window);
  EXPECT_EQ(pages_closed(), 1u);
}

TEST_F(SignInTest, TheCodeCardSendsTheTrimmedCodeWithTheChallenge) {
  signed_out();
  app_->screen<SignInScreen>().pending_challenge = common::Secret::from("challenge-1");
  EXPECT_FALSE(enabled("Подтвердить"));
  click("Код 2FA");
  type("  ");
  EXPECT_FALSE(enabled("Подтвердить")) << "a code of blanks";
  // Added to the two blanks, this makes the field hold "  123456 "; the command must carry the
  // code without them, unlike the code of the password form.
  type("123456 ");
  ASSERT_TRUE(enabled("Подтвердить"));
  // The key is held over many passes, yet one command may go out.
  press(ImGuiKey_Enter, 40);
  ASSERT_EQ(queued(), 1u);
  auto command = take_command();
  // Two variants are nested here: the command carries a step, and that step is the one with the
  // challenge and its code.
  auto& step = std::get<worker::command::YandexChallengeCode>(
      std::get<worker::command::YandexSignIn>(*command).step);
  EXPECT_EQ(step.challenge.view(), "challenge-1");
  EXPECT_EQ(step.code.view(), "123456");
  EXPECT_TRUE(app_->screen<SignInScreen>().busy);
  EXPECT_FALSE(enabled("Подтвердить"));
  // Cancelling is locked while the answer is awaited, so the challenge cannot vanish under a
  // request in flight.
  EXPECT_FALSE(enabled("Отмена"));

  // Cancelled once the answer came: back to the form with nothing kept.
  app_->apply(event::YandexSignIn{std::optional<auth::YandexStep>{auth::YandexWrongCode{}}});
  // The wrong-code answer freed the card; a new code is put in to show that cancelling wipes it.
  app_->screen<SignInScreen>().one_time_code = common::Secret::from("99");
  click("Отмена");
  EXPECT_FALSE(app_->screen<SignInScreen>().pending_challenge);
  EXPECT_TRUE(app_->screen<SignInScreen>().one_time_code.empty());
  EXPECT_EQ(app_->notice, "");
  EXPECT_TRUE(drawn("Авторизация"));
}

TEST_F(SignInTest, TheCodeCardShowsTheBusyNoticeWhenTheQueueIsFull) {
  signed_out();
  app_->screen<SignInScreen>().pending_challenge = common::Secret::from("challenge-1");
  app_->screen<SignInScreen>().one_time_code = common::Secret::from("123456");
  fill_queue();
  click("Подтвердить");
  EXPECT_FALSE(app_->screen<SignInScreen>().busy);
  EXPECT_EQ(app_->notice, busy_notice);
  pass();
  EXPECT_TRUE(drawn(busy_notice));
  // The challenge survives the refusal, so the card stays and the code can be sent again when the
  // queue has room.
  EXPECT_TRUE(app_->screen<SignInScreen>().pending_challenge);
}

TEST_F(SignInTest, TheFormIsAtMost470PointsWideAndCentred) {
  struct Row {
    float window;
    float button;  // "Войти": the card's content
  };
  // At 1200 the card reaches its limit of 470 and the button gets 470 - 60 = 410. At 450 the
  // margins leave 414 for the card and 354 for the button.
  for (const Row row : {Row{1200.0f, 410.0f}, Row{450.0f, 450.0f - 36.0f - 60.0f}}) {
    SCOPED_TRACE(row.window);
    ImGui::GetIO().DisplaySize = {row.window, 1400.0f};
    signed_out();
    pass();
    const DrawnWidget* button = drawn("Войти");
    ASSERT_TRUE(button);
    EXPECT_FLOAT_EQ(button->max.x - button->min.x, row.button);
    const float available = row.window - 36.0f;
    // At 1200 this is (1164 - 470) / 2 = 347 less the item spacing. At 450 the card fills the
    // available 414, the result would be negative and is clamped to 0, and the button starts at 18
    // + 30 = 48.
    const float offset = std::max(
        0.0f, (available - std::min(available, 470.0f)) / 2.0f - ImGui::GetStyle().ItemSpacing.x);
    EXPECT_FLOAT_EQ(button->min.x, 18.0f + offset + 30.0f);
  }
}

// ---- What the toolkit keeps of a typed password ----------------------------

// True when the bytes of `needle` are anywhere in the memory.
bool holds(const void* data, std::size_t size, std::string_view needle) {
  // An empty needle would match at once, so it counts as not found.
  if (data == nullptr || needle.empty() || size < needle.size()) return false;
  const auto* bytes = static_cast<const char*>(data);
  return std::search(bytes, bytes + size, needle.begin(), needle.end()) != bytes + size;
}

template <typename T>
bool holds(const ImVector<T>& vector, std::string_view needle) {
  // Searches the whole capacity and not just the used size, since a shortened vector leaves its
  // old characters behind the end.
  return holds(vector.Data, static_cast<std::size_t>(vector.Capacity) * sizeof(T), needle);
}

// The typed text in UTF-8 and in the toolkit's 16-bit characters.
bool toolkit_holds(std::string_view utf8, std::u16string_view wide) {
  // The context has one text state for the field being edited, and it keeps its buffers after that
  // field is left.
  const ImGuiContext& context = *ImGui::GetCurrentContext();
  const ImGuiInputTextState& state = context.InputTextState;
  // Views the 16-bit text as raw bytes, so that one byte search serves both forms: "Пароль-Zq9" is
  // 16 bytes in UTF-8 and 20 here.
  const std::string_view wide_bytes(reinterpret_cast<const char*>(wide.data()),
                                    wide.size() * sizeof(char16_t));
  for (std::string_view needle : {utf8, wide_bytes}) {
    // Looks at the edited text in its wide and UTF-8 buffers, the text from before the edit, the
    // editor state with its undo record, and the characters still waiting as input.
    if (holds(state.TextW, needle) || holds(state.TextA, needle) ||
        holds(state.InitialTextA, needle) || holds(&state.Stb, sizeof state.Stb, needle) ||
        holds(context.IO.InputQueueCharacters, needle)) {
      return true;
    }
  }
  return false;
}

TEST_F(SignInTest, NoByteOfAPasswordStaysInTheToolkitOnceItsFieldIsLeft) {
  // The wide search would look for the wrong bytes if the toolkit were built with 32-bit
  // characters.
  static_assert(sizeof(ImWchar) == sizeof(char16_t));
  const char* typed = "Пароль-Zq9";
  const std::u16string wide = u"Пароль-Zq9";
  enum class Leave { click_login, click_card, enter, answer };
  struct Row {
    const char* name;
    Leave leave;
  };
  const Row rows[] = {
      {"a click on the login", Leave::click_login},
      {"a click on the card", Leave::click_card},
      {"Enter", Leave::enter},
      {"the sign-in answer", Leave::answer},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    make();
    signed_out();
    app_->screen<SignInScreen>().login = "seller";
    click("Пароль");
    // Typed, partly deleted and typed again, so that the undo record saw it
    // all.
    type(typed);
    // Goes from "Пароль-Zq9" to "Пароль-Zq", back to "Пароль-Zq9", down to "Пароль-Zq" again, and
    // the last typing makes it "Пароль-Zq9-Zq9".
    press(ImGuiKey_Backspace);
    type("9");
    press(ImGuiKey_Backspace);
    type("9-Zq9");
    ASSERT_EQ(app_->screen<SignInScreen>().password.view(), "Пароль-Zq9-Zq9");
    // Proves that the search finds the text while it is there; without this the negative checks
    // below would say nothing.
    ASSERT_TRUE(toolkit_holds(typed, wide)) << "the field is edited in the toolkit's copy";
    switch (row.leave) {
      case Leave::click_login:
        click("Логин");
        break;
      case Leave::click_card:
        click("Авторизация");
        break;
      case Leave::enter:
        press(ImGuiKey_Enter);
        break;
      case Leave::answer:
        // The field goes with the form while it is still being edited.
        app_->apply(event::Session{auth::Failed{"Tarvik не отвечает"}});
        // The field is no longer drawn from here on, so the wipe has to happen without the field
        // itself noticing that it was left.
        pass();
        pass();
        break;
    }
    EXPECT_FALSE(toolkit_holds(typed, wide));
    // A fragment of the last typing, which catches pieces that stay behind when the whole password
    // is no longer in one place.
    EXPECT_FALSE(toolkit_holds("9-Zq", u"9-Zq"));
  }
}

TEST_F(SignInTest, TheToolkitCopyIsWipedWhenTheWindowGoesWhileEditing) {
  signed_out();
  click("Пароль");
  type("Zq9Пароль");
  ASSERT_TRUE(toolkit_holds("Zq9Пароль", u"Zq9Пароль"));
  // Destroys the App while the toolkit's context lives on, so the wipe has to be done by the time
  // the App is gone, with no later pass to rely on.
  app_.reset();
  EXPECT_FALSE(toolkit_holds("Zq9Пароль", u"Zq9Пароль"));
}

TEST_F(SignInTest, APasswordFieldKeepsNoUndoRecordOfItsOwn) {
  signed_out();
  click("Пароль");
  type("abc");
  press(ImGuiKey_Backspace);
  ImGuiIO& io = ImGui::GetIO();
  // Held during the press so that the toolkit sees Ctrl+Z. An undo would bring back the deleted
  // letter and give "abc".
  io.KeyCtrl = true;
  press(ImGuiKey_Z);
  io.KeyCtrl = false;
  pass();
  EXPECT_EQ(app_->screen<SignInScreen>().password.view(), "ab");
}

}  // namespace
