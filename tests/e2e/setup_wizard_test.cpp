// The connection setup wizard of the test build, signed in against the fake
// Tarvik service with a real Secret Service, finding the fake SQL Server on
// the port the test gives it, driven with real X input at a person's pace
// and read back from the widget file, settings.json, the keychain and the
// fakes' logs.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "e2e/xdotool.hpp"
#include "e2e/core_copies.hpp"
#include "fakes/sales_tables.hpp"
#include "fakes/setup_tables.hpp"
#include "support/settings_builder.hpp"
#include "support/test_support.hpp"
// Last: it brings Xlib, whose macros (Status) the project's headers use as names.
#include "e2e/signed_in_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using e2e::fmt;
using e2e::xdotool;

// Distinct enough to be found anywhere it should not be.
constexpr const char* sql_password = "Qz7-Wizard-Secret-9wX";
constexpr const char* connect_message =
    "Не удалось подключиться к Microsoft SQL Server. Проверьте адрес, пароль и сертификат TLS";
constexpr const char* step_one = "1 из 2 · Подключение к базе";
constexpr const char* step_two = "2 из 2 · Организация и склад";

// The copies of the core search that are not the driver's connection string
// (each copy is two lines: where it lies, then the bytes around it).
std::string outside_driver(const std::string& copies) {
  std::istringstream lines(copies);
  std::string kept;
  for (std::string where, around; std::getline(lines, where) && std::getline(lines, around);) {
    if (around.find(std::string("PWD={") + sql_password + "}") == std::string::npos) {
      kept += where + "\n" + around + "\n";
    }
  }
  return kept;
}

class SetupWizardTest : public e2e::SignedInTest {
 protected:
  void arrange() override {
    fakes::TdsServerOptions options = options_for();
    options.password = sql_password;
    start(std::move(options));
    tables_.emplace(*server_);
    tables_->add_object(7);
    fakes::serve_setup_tables(*server_, {{7, "Магазин"}, {8, "Склад у вокзала"}}, 643);
    server_->on(fakes::database_list_statement(), fakes::database_list({"Ambrova"}));
    // A second organization and warehouse, so that both lists are picked from.
    auto& data = service_.application_data;
    data["user"]["client"]["clientOrganizations"].push_back(
        {{"id", 15}, {"deleted", false}, {"organization", {{"shortName", "ООО Второе"}}}});
    data["warehouses"].push_back({{"id", 19}, {"name", "Второй склад"},
                                  {"clientId", service_.account.client_id}, {"deleted", false},
                                  {"clientOfWarehouseId", nullptr}, {"service", "NONE"}});
  }

  std::unique_ptr<e2e::Program> start_program() {
    return SignedInTest::start_program({"TARVIK_TEST_PORTS=" + std::to_string(server_->port())});
  }

  bool shows(const std::vector<std::string>& texts, std::chrono::milliseconds limit = 10s) {
    return e2e::eventually(
        [&] {
          for (const auto& text : texts) {
            if (!last(text)) return false;
          }
          return true;
        },
        limit);
  }

  // The signed-in window: its id once it is viewable.
  void await_signed_in_window(const e2e::Program& program) {
    ASSERT_TRUE(shows({"Подключить"}, 20s)) << testing_support::read_file(widgets_file());
    ASSERT_NO_FATAL_FAILURE(await_window(program));
  }

  // Scrolls the tab's content until the widget is inside the window.
  std::optional<e2e::Widget> reveal(const std::string& text) {
    for (int turn = 0; turn < 20; ++turn) {
      auto widget = last(text);
      if (!widget) return widget;
      if (widget->y1 < window_height_ - 24 && widget->y0 > 180) return widget;
      const int button = widget->y1 >= window_height_ - 24 ? 5 : 4;  // the wheel down or up
      xdotool(fmt("mousemove --window {0} 355 {1} click {2} sleep 0.3", window_, window_height_ - 60,
                  button));
    }
    return last(text);
  }

  // A click in the middle of a widget, held as a person holds it.
  void click(const std::string& text) { held_click(reveal(text), text); }
  // Chooses `item` from the drop-down list `list`.
  void choose(const std::string& list, const std::string& item) {
    click(list);
    ASSERT_TRUE(shows({item}, 5s)) << item << "\n" << testing_support::read_file(widgets_file());
    std::this_thread::sleep_for(300ms);  // the list is placed on its second pass
    click(item);
  }
  // Real key events into the focused field: each key held 60 ms, 35 ms apart.
  void type(const std::string& text) {
    xdotool(fmt("windowfocus --sync {0}", window_));
    EXPECT_TRUE(x11_->type_text(text, 35ms, 60ms)) << text;
    std::this_thread::sleep_for(300ms);
  }
  void type_into(const std::string& field, const std::string& text) {
    click(field);
    type(text);
  }

  // A screenshot of the window kept beside the test binary as a PPM image.
  void keep_screenshot(const std::string& name) {
    xdotool(fmt("mousemove --window {0} 1 1 sleep 0.3", window_));
    const e2e::Screenshot shot(window_, folder_ / "shot.xwd");
    ASSERT_TRUE(shot.valid());
    const auto folder = std::filesystem::path(TARVIK_TEST_BINARY_DIR) / "artifacts";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / (name + ".ppm"), std::ios::binary | std::ios::trunc);
    out << "P6\n" << shot.width() << " " << shot.height() << "\n255\n";
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        const std::uint32_t rgb = shot.pixel(x, y).value_or(0);
        out.put(static_cast<char>(rgb >> 16)).put(static_cast<char>(rgb >> 8)).put(static_cast<char>(rgb));
      }
    }
  }

  // Step 1 filled as a user fills it: the found port stays, the user, the
  // password and, in the advanced section, the CA file are typed.
  void fill_step_one(const std::string& password) {
    ASSERT_TRUE(shows({"Найдены локальные порты. Подтвердите подключение к SQL Server.",
                       "Имя сервера SQL для TLS"}))
        << testing_support::read_file(widgets_file());
    EXPECT_FALSE(last("detected-ports")) << "one port: no list";
    type_into("Пользователь SQL с правами SELECT", "sa");
    type_into("Пароль SQL", password);
    click("Дополнительные параметры SQL");
    ASSERT_TRUE(shows({"Файл CA для SQL TLS"}, 5s));
    type_into("Файл CA для SQL TLS", ca_file_.string());
  }

  // The logins the fake SQL Server saw, for a failure's message (no password).
  std::string logins() const {
    std::string text;
    for (const auto& login : server_->logins()) {
      text += "login " + login.user + " to '" + login.database + "' accepted " +
              std::to_string(login.accepted) + " password matches " +
              std::to_string(login.password == sql_password) + "\n";
    }
    return text + testing_support::read_file(data_folder_ / "diagnostics" /
                                             std::to_string(service_.account.client_id) /
                                             "exchange-0.log");
  }

  std::optional<fakes::SalesTables> tables_;
};

TEST_F(SetupWizardTest, ConnectsFromTheWindowAndTheFirstExchangeUsesWhatWasSaved) {
  ASSERT_NO_FATAL_FAILURE(sign_in(std::nullopt));
  // The links of the catalog the wizard will save, parked in its links file.
  const config::Settings expected = testing_support::SettingsBuilder()
                                        .local_sql(server_->port(), ca_file_.string())
                                        .cabinet(service_.account.client_id)
                                        .destination(5, 9)
                                        .linked_goods();
  config::Settings catalog = expected;
  catalog.sql_host = "localhost";
  const config::ProductLinks links = catalog.product_links();
  ASSERT_TRUE(config::save_json(config::links_path(data_folder_, catalog), links));
  auto program = start_program();
  ASSERT_NO_FATAL_FAILURE(await_signed_in_window(*program));

  click("Подключить");
  ASSERT_NO_FATAL_FAILURE(fill_step_one(sql_password));
  keep_screenshot("setup-wizard-step-1");
  click("Проверить и продолжить");
  ASSERT_TRUE(shows({step_two, "accounting-object"}, 20s))
      << testing_support::read_file(widgets_file()) << logins();
  choose("accounting-object", "Магазин");
  choose("Организация", "ИП Петров");
  choose("Собственный склад", "Склад на Ленина");
  keep_screenshot("setup-wizard-step-2");
  click("Сохранить подключение");
  ASSERT_TRUE(shows({"Обмен сейчас", "Настройки сохранены"}, 20s))
      << testing_support::read_file(widgets_file());

  // What was typed and picked is saved; the password only in the keychain.
  const std::string file = testing_support::read_file(config::settings_path(data_folder_));
  auto saved = config::load_json<config::Settings>(config::settings_path(data_folder_));
  ASSERT_TRUE(saved) << file;
  EXPECT_EQ(saved->sql_host, "localhost");
  EXPECT_EQ(saved->sql_port, server_->port());
  EXPECT_EQ(saved->sql_db, "Ambrova");
  EXPECT_EQ(saved->sql_user, "sa");
  EXPECT_EQ(saved->sql_ca_file, ca_file_.string());
  EXPECT_EQ(saved->source_object, 7);
  EXPECT_EQ(saved->currency_id, 643);
  EXPECT_EQ(saved->organization_id, 5u);
  EXPECT_EQ(saved->warehouse_id, 9u);
  EXPECT_EQ(saved->cabinet_id, service_.account.client_id);
  EXPECT_EQ(saved->product_links(), links) << "the catalog's links came from its file";
  EXPECT_EQ(file.find(sql_password), std::string::npos);
  EXPECT_EQ(keyring_->read("sql-password"), sql_password);

  // After the save the window, the commands and the worker hold no copy of
  // the password. Left aside: the ODBC connection string of the check's
  // connection, which the SQL Server client libraries free without clearing
  // (a limit the README names).
  EXPECT_EQ(outside_driver(e2e::copies_in_core(program->pid(), sql_password)), "")
      << "copies of the SQL password in a core of the program after the save";

  // The first exchange reaches the fake SQL Server with the saved connection.
  EXPECT_EQ(exchanges(), 0u);
  click("Обмен сейчас");
  EXPECT_TRUE(e2e::eventually([&] { return exchanges() == 1; }, 20s))
      << testing_support::read_file(widgets_file());

  // Start at login: on writes the autostart entry, off removes it.
  const auto entry = home_ / ".config" / "autostart" / "ru.tarvik.ambrova.desktop";
  click("Настройки");
  ASSERT_TRUE(shows({"Запускать при входе в систему"}, 5s));
  click("Запускать при входе в систему");
  EXPECT_TRUE(e2e::eventually([&] { return std::filesystem::exists(entry); }, 5s));
  click("Запускать при входе в систему");
  EXPECT_TRUE(e2e::eventually([&] { return !std::filesystem::exists(entry); }, 5s));

  x11_->request_close(window_);
}

TEST_F(SetupWizardTest, AWrongPasswordShowsTheConnectMessageAndTheStepKeepsItsEntries) {
  ASSERT_NO_FATAL_FAILURE(sign_in(std::nullopt));
  auto program = start_program();
  ASSERT_NO_FATAL_FAILURE(await_signed_in_window(*program));

  click("Подключить");
  const std::string wrong = "wrong-pass";
  ASSERT_NO_FATAL_FAILURE(fill_step_one(wrong));
  click("Проверить и продолжить");
  ASSERT_TRUE(shows({connect_message, step_one, "Проверить и продолжить"}, 20s))
      << testing_support::read_file(widgets_file());
  keep_screenshot("setup-wizard-wrong-password");

  // Only the password is typed again: the user and the CA file stayed.
  click("Пароль SQL");
  xdotool(fmt("key --delay 60 --repeat {0} BackSpace", wrong.size()));
  type(sql_password);
  click("Проверить и продолжить");
  EXPECT_TRUE(shows({step_two, "accounting-object"}, 20s))
      << testing_support::read_file(widgets_file());
  EXPECT_EQ(keyring_->read("sql-password"), "not_found") << "checked, not saved";
  EXPECT_FALSE(std::filesystem::exists(config::settings_path(data_folder_)));
  x11_->request_close(window_);
}

}  // namespace
