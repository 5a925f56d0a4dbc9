// How a database check's answer changes the wizard's state and the edited
// settings: the databases to pick from, the object and the currency chosen
// from a Ready answer, and a message that changes nothing else.

#include <gtest/gtest.h>

#include "setup/state.hpp"

namespace {

using setup::AccountingObject;
using setup::SetupState;
using setup::Step;

// Each row applies one Ready answer to a new state and new settings, so no choice carries over
// from the row before.
TEST(ApplyCheck, ReadyChoosesTheObjectAndTheCurrencyAsTheAnswerAllows) {
  const std::vector<AccountingObject> one{{"Магазин", 7}};
  const std::vector<AccountingObject> three{{"Магазин", 7}, {"Склад", 8}, {"№9", 9}};
  // The saved_ fields are what the settings hold before the check, objects and currency are the
  // answer, and object and currency_id are what must stand in the settings afterwards.
  struct Row {
    const char* name;
    std::int32_t saved_object;
    std::int32_t saved_currency;
    std::vector<AccountingObject> objects;
    std::optional<std::int32_t> currency;
    std::int32_t object;
    std::int32_t currency_id;
  };
  // The two choices follow different rules. A single object wins over whatever was saved (8
  // becomes 7), while among several the saved one stays if listed (8) and becomes 0 if not (12). A
  // currency is filled in just where the saved one is 0; a saved 5 survives any answer.
  const Row rows[] = {
      {"one object is preselected", 0, 0, one, 643, 7, 643},
      {"one object replaces another saved", 8, 0, one, 643, 7, 643},
      {"a saved object among several is kept", 8, 0, three, 643, 8, 643},
      {"a saved object not among them is cleared", 12, 0, three, 643, 0, 643},
      {"none saved, several: none chosen", 0, 0, three, 643, 0, 643},
      {"currency 0 is filled", 7, 0, one, 810, 7, 810},
      {"currency 0 stays 0 without a rouble", 7, 0, one, std::nullopt, 7, 0},
      {"currency 5 is kept", 7, 5, one, 643, 7, 5},
      {"currency 5 is kept without a rouble", 7, 5, one, std::nullopt, 7, 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetupState state;
    // Both flags start opposite to what the checks below expect, so a call that leaves them alone
    // fails.
    state.busy = true;
    state.focus_pending = false;
    config::Settings edited;
    edited.sql_db = "";
    edited.source_object = row.saved_object;
    edited.currency_id = row.saved_currency;
    const auto message = setup::apply_check(
        state, edited, setup::DatabaseCheck{setup::check::Ready{"AMB", row.objects, row.currency}});
    EXPECT_FALSE(message);
    EXPECT_FALSE(state.busy);
    EXPECT_EQ(state.step, Step::object);
    EXPECT_TRUE(state.focus_pending) << "the new step takes the focus";
    EXPECT_EQ(state.objects, row.objects);
    EXPECT_EQ(edited.sql_db, "AMB");
    EXPECT_EQ(edited.source_object, row.object);
    EXPECT_EQ(edited.currency_id, row.currency_id);
  }
}

TEST(ApplyCheck, DatabasesAreOfferedAndAMessageChangesNothingElse) {
  SetupState state;
  config::Settings edited;
  edited.sql_db = "typed";
  state.busy = true;
  EXPECT_FALSE(setup::apply_check(
      state, edited, setup::DatabaseCheck{setup::check::Databases{{"A", "B", "C"}}}));
  EXPECT_FALSE(state.busy);
  EXPECT_EQ(state.databases, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(state.step, Step::database);
  EXPECT_EQ(edited.sql_db, "typed");

  // The first answer cleared busy, so it is raised again to show that a failed check lowers it
  // too.
  state.busy = true;
  state.password = common::Secret::from("kept");
  // The copy lets the whole settings be compared, not just the database name.
  const config::Settings before = edited;
  const auto message = setup::apply_check(state, edited, common::fail("Введите пароль SQL"));
  EXPECT_EQ(message, "Введите пароль SQL");
  EXPECT_FALSE(state.busy);
  EXPECT_EQ(edited, before);
  EXPECT_EQ(state.databases.size(), 3u);
  EXPECT_EQ(state.password.view(), "kept");
  EXPECT_EQ(state.step, Step::database);
}

}  // namespace
