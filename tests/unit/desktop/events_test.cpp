// How each of the worker's 14 events changes the window, the status line
// and the tray.

#include <functional>

#include "app_fixture.hpp"
#include "tray/tray.hpp"

namespace {

using namespace desktop;
using desktop_test::AppTest;

// Starts each test with an App that is signed out and has a tray, so a test that needs a cabinet
// calls sign_in() first.
class EventsTest : public AppTest {
 protected:
  void SetUp() override { make(); }

  // The tray shows the status text and the icon colouring of last exchange OK.
  void expect_tray_shows(const std::string& status, bool ok) {
    // A fatal check here ends only this helper, not the calling test; it keeps the lines below
    // from reading a tray item that is not there. The expected tooltip and pixels come from the
    // tray functions themselves, so this tests which status and colouring arrived, not how they
    // look.
    ASSERT_TRUE(host_.shown);
    EXPECT_EQ(host_.shown->spec.tooltip, tray::tooltip(status));
    EXPECT_EQ(host_.shown->spec.icon.pixels, tray::icon(ok)->pixels);
  }
};

TEST_F(EventsTest, SessionKindsSetTheStatusTabPhaseAndTrayItems) {
  struct Row {
    const char* name;
    auth::SessionState state;
    bool signed_in;
    std::string status;
    Tab tab;
    std::string notice;
  };
  // Exchange is off in this row, but what sends the user to the Settings tab is the empty database
  // name: the other disabled row, with its name kept, opens Exchange.
  config::Settings not_ready = ready_settings(false);
  not_ready.sql_db.clear();
  // The reason of a failed restore becomes the status itself, while the note of a sign-out goes to
  // `notice` and the status stays the general request to sign in.
  const Row rows[] = {
      {"signed in, ready, enabled", auth::SignedIn{ready_settings(true)}, true, "Ожидает обмена",
       Tab::Exchange, ""},
      {"signed in, ready, disabled", auth::SignedIn{ready_settings(false)}, true,
       "Обмен выключен", Tab::Exchange, ""},
      {"signed in, not ready", auth::SignedIn{not_ready}, true, "Обмен выключен", Tab::Settings,
       ""},
      {"failed", auth::Failed{"Нет ответа от API Tarvik"}, false, "Нет ответа от API Tarvik",
       Tab::Settings, ""},
      {"keychain", auth::KeychainUnreadable{}, false,
       "Не удалось прочитать сохранённый вход из хранилища учётных данных", Tab::Settings, ""},
      {"signed out with a note", auth::SignedOut{"Сессия истекла"}, false,
       "Требуется вход в Tarvik", Tab::Settings, "Сессия истекла"},
      {"signed out", auth::SignedOut{}, false, "Требуется вход в Tarvik", Tab::Settings, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new App for each row, so nothing set by one row can reach the next through it; the fake
    // shell and tray host are shared.
    make();
    // State that every session event clears.
    app_->notice = "old";
    // The values set here differ from the ones expected after the event, otherwise the checks
    // below would pass even if nothing were cleared.
    app_->screen<ExchangeScreen>().command_pending = true;
    app_->last_exchange_ok = true;
    app_->screen<ExchangeScreen>().history.last_sales_check = common::SystemTime{};
    app_->cabinet_data = exchange::Destinations{};
    app_->screen<SupportPanel>().open = true;
    app_->screen<setup::SetupState>().busy = true;
    app_->screen<SettingsScreen>().mode = SettingsMode::Cabinet;
    app_->screen<SignInScreen>().password = common::Secret::from("secret");

    app_->apply(event::Session{row.state});
    EXPECT_EQ(app_->signed_in(), row.signed_in);
    EXPECT_EQ(app_->status, row.status);
    EXPECT_EQ(app_->tab, row.tab);
    EXPECT_EQ(app_->notice, row.notice);
    EXPECT_FALSE(app_->screen<ExchangeScreen>().command_pending);
    EXPECT_FALSE(app_->last_exchange_ok);
    EXPECT_FALSE(app_->screen<ExchangeScreen>().history.last_sales_check);
    EXPECT_FALSE(app_->cabinet_data);
    EXPECT_FALSE(app_->screen<SupportPanel>().open);
    EXPECT_FALSE(app_->screen<setup::SetupState>().busy);
    EXPECT_EQ(app_->screen<SettingsScreen>().mode, SettingsMode::Integration);
    EXPECT_TRUE(app_->screen<SignInScreen>().password.empty());
    // A new session has no finished exchange yet, so the icon is the not-OK one even when signed
    // in, ready and enabled.
    expect_tray_shows(row.status, false);
    EXPECT_EQ(host_.shown->spec.menu[0].text, row.signed_in ? "Открыть Tarvik.Connector"
                                                            : "Вход в Tarvik");
    EXPECT_EQ(host_.shown->spec.menu[1].enabled, row.signed_in);
    EXPECT_TRUE(host_.shown->spec.menu[2].enabled);
    if (row.signed_in) {
      EXPECT_EQ(*app_->signed_in_cabinet, 42u);
      EXPECT_EQ(app_->saved, std::get<auth::SignedIn>(row.state).settings);
      EXPECT_EQ(app_->edited, app_->saved);
    } else {
      EXPECT_EQ(app_->saved, config::Settings{});
    }
  }
  // The phases of the signed-out kinds.
  app_->apply(event::Session{auth::KeychainUnreadable{}});
  EXPECT_EQ(std::get<session_phase::RestoreFailed>(app_->screen<SignInScreen>().phase).reason,
            "Не удалось прочитать сохранённый вход из хранилища учётных данных");
  app_->apply(event::Session{auth::SignedOut{}});
  EXPECT_TRUE(std::holds_alternative<session_phase::SignInForm>(app_->screen<SignInScreen>().phase));
}

exchange::Summary summary(std::uint64_t sales, std::uint64_t documents, std::uint64_t pending,
                          bool carried_over, std::optional<std::string> paused) {
  exchange::Summary made;
  made.sales = sales;
  made.stock = 9;  // never shown
  made.documents = documents;
  made.pending = pending;
  made.carried_over = carried_over;
  made.paused = std::move(paused);
  return made;
}

TEST_F(EventsTest, ExchangeFinishedComposesTheSummaryAndColoursTheTray) {
  struct Row {
    exchange::Summary summary;
    std::string status;
    bool ok;
  };
  // Sales and reserve documents appear even at 0, the rest only when there is something to tell,
  // in the order pending, carried over, pause. Carried-over sales alone make the outcome not OK:
  // the third row has 1000 sales and nothing pending, yet expects false.
  const Row rows[] = {
      {summary(4, 2, 0, false, std::nullopt),
       "Проверка завершена · Продажи: 4 · Документы резервов: 2", true},
      {summary(0, 0, 3, false, "Передача продаж приостановлена"),
       "Проверка завершена · Продажи: 0 · Документы резервов: 0 · На проверке: 3 · "
       "Передача продаж приостановлена",
       false},
      {summary(1000, 0, 0, true, std::nullopt),
       "Проверка завершена · Продажи: 1000 · Документы резервов: 0 · Остались продажи на "
       "следующий цикл",
       false},
      {summary(1, 1, 1, true, "Пауза"),
       "Проверка завершена · Продажи: 1 · Документы резервов: 1 · На проверке: 1 · Остались "
       "продажи на следующий цикл · Пауза",
       false},
  };
  sign_in();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    app_->apply(event::ExchangeStarted{});
    EXPECT_TRUE(app_->screen<ExchangeScreen>().running);
    EXPECT_EQ(app_->status, "Выполняется обмен");
    app_->apply(event::ExchangeFinished{row.summary});
    EXPECT_FALSE(app_->screen<ExchangeScreen>().running);
    EXPECT_EQ(app_->status, row.status);
    EXPECT_EQ(app_->last_exchange_ok, row.ok);
    expect_tray_shows(row.status, row.ok);
  }
}

TEST_F(EventsTest, ExchangeStartedKeepsTheLastOutcomeAndAnErrorEndsPendingWithoutAStart) {
  sign_in();
  app_->apply(event::ExchangeFinished{exchange::Summary{}});
  ASSERT_TRUE(app_->last_exchange_ok);
  app_->apply(event::ExchangeStarted{});
  EXPECT_TRUE(app_->last_exchange_ok);
  // While an exchange runs, the tray joins the new status with the colouring of the one before.
  expect_tray_shows("Выполняется обмен", true);
  // Ends the run, so the failure below arrives with no exchange running.
  app_->apply(event::ExchangeFinished{exchange::Summary{}});

  // The worker could not restore the session: no ExchangeStarted came.
  ASSERT_TRUE(app_->send_run_exchange());
  // With no start event, this is the one that must release `command_pending` after the send above.
  // The error text serves as status and tooltip alike.
  app_->apply(event::ExchangeFinished{common::fail("Требуется вход в Tarvik")});
  EXPECT_FALSE(app_->screen<ExchangeScreen>().command_pending);
  EXPECT_FALSE(app_->screen<ExchangeScreen>().running);
  EXPECT_FALSE(app_->last_exchange_ok);
  EXPECT_EQ(app_->status, "Требуется вход в Tarvik");
  expect_tray_shows("Требуется вход в Tarvik", false);
}

TEST_F(EventsTest, SignInAnswers) {
  app_->screen<SignInScreen>().busy = true;
  app_->apply(event::SignIn{common::fail("Неверный логин или пароль")});
  EXPECT_FALSE(app_->screen<SignInScreen>().busy);
  EXPECT_EQ(app_->notice, "Неверный логин или пароль");

  app_->screen<SignInScreen>().busy = true;
  // Asking for the code is not an error: the notice of the failed attempt before it goes away and
  // the code field appears.
  app_->apply(event::SignIn{auth::SignInStep::code_required});
  EXPECT_FALSE(app_->screen<SignInScreen>().busy);
  EXPECT_TRUE(app_->screen<SignInScreen>().code_field_shown);
  EXPECT_EQ(app_->notice, "");

  // Fields are filled first so that the checks can see them emptied: neither the password nor the
  // code may outlive a sign-in that succeeded.
  app_->screen<SignInScreen>().busy = true;
  app_->screen<SignInScreen>().password_visible = true;
  app_->screen<SignInScreen>().password = common::Secret::from("pass");
  app_->screen<SignInScreen>().one_time_code = common::Secret::from("123456");
  app_->screen<SignInScreen>().phase = session_phase::SignInForm{};
  app_->apply(event::SignIn{auth::SignInStep::signed_in});
  EXPECT_TRUE(app_->screen<SignInScreen>().busy);  // until the session event
  EXPECT_FALSE(app_->screen<SignInScreen>().code_field_shown);
  EXPECT_FALSE(app_->screen<SignInScreen>().password_visible);
  EXPECT_TRUE(app_->screen<SignInScreen>().password.empty());
  EXPECT_TRUE(app_->screen<SignInScreen>().one_time_code.empty());
  EXPECT_TRUE(std::holds_alternative<session_phase::Restoring>(app_->screen<SignInScreen>().phase));
}

TEST_F(EventsTest, YandexSignInAnswers) {
  app_->screen<SignInScreen>().busy = true;
  // The answer has two layers: a failed result is an error, and within a good one the optional
  // holds the next step, or nothing when the sign-in is complete.
  app_->apply(event::YandexSignIn{std::optional<auth::YandexStep>(
      auth::YandexChallenge{common::Secret::from("challenge-1")})});
  EXPECT_FALSE(app_->screen<SignInScreen>().busy);
  ASSERT_TRUE(app_->screen<SignInScreen>().pending_challenge);
  EXPECT_EQ(app_->screen<SignInScreen>().pending_challenge->view(), "challenge-1");

  app_->screen<SignInScreen>().one_time_code = common::Secret::from("000000");
  // A wrong code clears what was typed but keeps the challenge, so the user can try again without
  // starting over.
  app_->apply(event::YandexSignIn{std::optional<auth::YandexStep>(auth::YandexWrongCode{})});
  EXPECT_EQ(app_->notice, "Неверный код. Попробуйте ещё раз");
  EXPECT_TRUE(app_->screen<SignInScreen>().one_time_code.empty());
  EXPECT_TRUE(app_->screen<SignInScreen>().pending_challenge);

  // No further step: the challenge is used up, and the screen waits for the session as after a
  // password sign-in.
  app_->apply(event::YandexSignIn{std::optional<auth::YandexStep>{}});
  EXPECT_FALSE(app_->screen<SignInScreen>().pending_challenge);
  EXPECT_TRUE(std::holds_alternative<session_phase::Restoring>(app_->screen<SignInScreen>().phase));

  // The step before removed the challenge, so it is put back to show that a failure drops it too,
  // unlike a wrong code.
  app_->screen<SignInScreen>().pending_challenge.emplace(common::Secret::from("c"));
  app_->screen<SignInScreen>().busy = true;
  app_->apply(event::YandexSignIn{common::fail("Вход через Яндекс не удался")});
  EXPECT_FALSE(app_->screen<SignInScreen>().busy);
  EXPECT_FALSE(app_->screen<SignInScreen>().pending_challenge);
  EXPECT_EQ(app_->notice, "Вход через Яндекс не удался");
}

TEST_F(EventsTest, CabinetDataHistoryAndSignOut) {
  sign_in();
  app_->apply(event::CabinetData{common::fail("Tarvik вернул данные другого кабинета")});
  EXPECT_EQ(app_->notice, "Tarvik вернул данные другого кабинета");
  EXPECT_FALSE(app_->cabinet_data);
  const exchange::Destinations destinations{{{"ООО Ромашка", 5}}, {{"Склад", 6}}, true};
  app_->apply(event::CabinetData{destinations});
  EXPECT_EQ(app_->cabinet_data, destinations);

  exchange::History history;
  history.last_stock_update = exchange::StockUpdate{common::SystemTime{}, 12};
  app_->apply(event::History{history});
  EXPECT_EQ(app_->screen<ExchangeScreen>().history, history);

  // Makes the outcome OK, so that the two sign-out answers below can be told apart: the failed one
  // keeps it, the good one clears it.
  app_->apply(event::ExchangeFinished{exchange::Summary{}});
  app_->apply(event::SignedOut{common::fail("Нет ответа от API Tarvik")});
  EXPECT_EQ(app_->notice, "Нет ответа от API Tarvik");
  EXPECT_TRUE(app_->last_exchange_ok);  // nothing else changes
  // A default Status is success. The App then goes to the signed-out status by itself, with no
  // session event applied here.
  app_->apply(event::SignedOut{common::Status{}});
  EXPECT_EQ(app_->notice, "Вы вышли из Tarvik");
  EXPECT_EQ(app_->status, "Требуется вход в Tarvik");
  EXPECT_FALSE(app_->last_exchange_ok);
  expect_tray_shows("Требуется вход в Tarvik", false);
}

TEST_F(EventsTest, SettingsSavedLeavesTheWizardAndFollowsEnabled) {
  sign_in(ready_settings(true));
  app_->apply(event::ExchangeFinished{exchange::Summary{}});
  app_->tab = Tab::Setup;
  app_->screen<setup::SetupState>().busy = true;
  app_->screen<setup::SetupState>().step = setup::Step::object;
  app_->apply(event::SettingsSaved{common::fail("Не удалось сохранить настройки")});
  EXPECT_FALSE(app_->screen<setup::SetupState>().busy);
  EXPECT_EQ(app_->notice, "Не удалось сохранить настройки");
  EXPECT_EQ(app_->tab, Tab::Setup);

  config::Settings enabled = ready_settings(true);
  // 77 is not in ready_settings(), so the equalities below prove that the event's settings
  // replaced both copies.
  enabled.warehouse_id = 77;
  app_->apply(event::SettingsSaved{event::Saved{enabled, false}});
  EXPECT_EQ(app_->tab, Tab::Exchange);
  EXPECT_EQ(app_->screen<setup::SetupState>().step, setup::Step::database);
  EXPECT_EQ(app_->saved, enabled);
  EXPECT_EQ(app_->edited, enabled);
  EXPECT_EQ(app_->notice, "Настройки сохранены");
  EXPECT_TRUE(app_->last_exchange_ok);  // with exchange on the status stays
  EXPECT_NE(app_->status, "Обмен выключен");

  app_->tab = Tab::Settings;
  app_->screen<product_panel::ProductPanel>().loaded = true;
  // The `true` here tells that the catalog is another one, so the loaded products no longer fit
  // and are dropped. Turning exchange off also sets the status and resets the outcome, where the
  // save above left both.
  app_->apply(event::SettingsSaved{event::Saved{ready_settings(false), true}});
  EXPECT_EQ(app_->tab, Tab::Settings);
  EXPECT_EQ(app_->status, "Обмен выключен");
  EXPECT_FALSE(app_->last_exchange_ok);
  EXPECT_FALSE(app_->screen<product_panel::ProductPanel>().loaded);  // the catalog switched: the tab is emptied
  EXPECT_TRUE(app_->screen<product_panel::ProductPanel>().connection_ready);
  expect_tray_shows("Обмен выключен", false);
}

TEST_F(EventsTest, ScreenEventsOutsideTheirScreenAreDropped) {
  sign_in();
  const config::Settings before = app_->edited;
  app_->tab = Tab::Settings;
  // These answers can arrive after the user has left the wizard. Outside it they may not touch the
  // edited settings, and even the error text is dropped.
  app_->apply(event::PortsDetected{{1433}});
  app_->apply(event::DatabaseChecked{common::fail("Нет связи с SQL Server")});
  EXPECT_EQ(app_->edited, before);
  EXPECT_EQ(app_->notice, "");

  app_->tab = Tab::Setup;
  app_->screen<setup::SetupState>().busy = true;
  // Two ports leave a choice open, so the host is left as it was; `busy` ends all the same.
  app_->apply(event::PortsDetected{{1433, 1434}});
  EXPECT_FALSE(app_->screen<setup::SetupState>().busy);
  EXPECT_EQ(app_->edited.sql_host, before.sql_host);
  // Another host than localhost, so that the single port found next is seen to set the host as
  // well as the port.
  app_->edited.sql_host = "db.local";
  app_->apply(event::PortsDetected{{14330}});
  EXPECT_EQ(app_->edited.sql_host, "localhost");
  EXPECT_EQ(app_->edited.sql_port, 14330);

  app_->apply(event::DatabaseChecked{common::fail("Нет связи с SQL Server")});
  EXPECT_EQ(app_->notice, "Нет связи с SQL Server");
  // One organization can be picked without asking, two warehouses cannot: 11 is taken, and the
  // choice between 21 and 22 stays with the user.
  app_->cabinet_data = exchange::Destinations{{{"Одна", 11}}, {{"Первый", 21}, {"Второй", 22}}};
  app_->apply(event::DatabaseChecked{setup::DatabaseCheck{
      setup::check::Ready{"AMB", {{"Магазин", 9}}, 643}}});
  EXPECT_EQ(app_->screen<setup::SetupState>().step, setup::Step::object);
  EXPECT_EQ(app_->edited.sql_db, "AMB");
  EXPECT_EQ(app_->edited.source_object, 9);
  EXPECT_EQ(app_->edited.organization_id, 11u);
  EXPECT_EQ(app_->edited.warehouse_id, before.warehouse_id);  // two to choose from
}

TEST_F(EventsTest, SupportEventsOnlyForTheSignedInCabinetAndTheirFollowUp) {
  // The number beside an event is the cabinet it belongs to. With nobody signed in there is none
  // to match, so 42 is dropped; after sign_in() 42 matches and 43 does not.
  app_->apply(event::Support{support_event::Status{"чужое"}, 42});
  EXPECT_EQ(app_->screen<SupportPanel>().status, "");  // not signed in
  sign_in();
  app_->apply(event::Support{support_event::Status{"чужое"}, 43});
  EXPECT_EQ(app_->screen<SupportPanel>().status, "");
  app_->screen<SupportPanel>().busy = true;
  app_->apply(event::Support{support_event::Status{"Нет ответа"}, 42});
  EXPECT_EQ(app_->screen<SupportPanel>().status, "Нет ответа");
  EXPECT_FALSE(app_->screen<SupportPanel>().busy);

  // A created chat asks to open it: the follow-up leaves with the cabinet.
  support::Chat chat;
  chat.chat_uuid = "c-1";
  // `busy` was released by the status event above and is true again after this, because the
  // follow-up request is on its way.
  app_->apply(event::Support{support_event::ChatCreated{std::nullopt, chat}, 42});
  EXPECT_TRUE(app_->screen<SupportPanel>().busy);
  // The first command in the queue must be the follow-up, so this also fails if sign-in or the
  // dropped events had queued something.
  auto command = take_command();
  ASSERT_TRUE(command);
  const auto& support = std::get<worker::command::Support>(*command);
  EXPECT_EQ(support.cabinet, 42u);
  EXPECT_EQ(std::get<support_request::OpenChat>(support.request).chat_id, "c-1");
}

TEST_F(EventsTest, CatalogAndPublicationReachTheProductsTab) {
  sign_in();
  app_->screen<product_panel::ProductPanel>().busy = true;
  app_->apply(event::Catalog{products::catalog_event::Status{"Каталог пуст"}});
  EXPECT_FALSE(app_->screen<product_panel::ProductPanel>().busy);
  EXPECT_EQ(app_->screen<product_panel::ProductPanel>().status, "Каталог пуст");
  // The error's own text is not shown in this field. The links are already stored locally, so the
  // tab says that and that sending will be repeated; the next success replaces it.
  app_->apply(event::LinksPublished{common::fail("Нет ответа от API Tarvik")});
  EXPECT_EQ(app_->screen<product_panel::ProductPanel>().publication,
            "Связи сохранены локально. Отправка в Tarvik будет повторена.");
  app_->apply(event::LinksPublished{common::Status{}});
  EXPECT_EQ(app_->screen<product_panel::ProductPanel>().publication, "Связи сохранены в Tarvik");
}

}  // namespace
