// The saved session on an in-memory keychain.

#include <gtest/gtest.h>

#include <limits>

#include "auth/auth.hpp"
#include "fakes/memory_secret_store.hpp"

namespace {

using auth::LoadError;

// Together with the account name below, the key under which the session is stored. Tests use it to
// plant or inspect the raw item without going through auth.
const std::string service(config::secret_service);
const std::string account(auth::session_account);

// The defaults form a valid answer, so a test names only the argument it wants to spoil. The
// lifetimes are seconds counted from the moment of saving.
auth::Tokens tokens(std::string type = "JWT", std::int64_t access_in = 3600,
                    std::int64_t refresh_in = 86400, std::string access = "a.b.c") {
  return auth::Tokens{common::Secret::from(access), common::Secret::from("r.s.t"), std::move(type),
                      access_in, refresh_in};
}

TEST(SavedSession, SavesCompactJsonAndReadsItBack) {
  fakes::MemorySecretStore store;
  // The clock is fixed at 1000, which makes the stored times exact: 1000 + 3600 = 4600 and 1000 +
  // 86400 = 87400.
  auto saved = auth::save_session(store, tokens("JWT", 3600, 86400, "a\"b\\c\n"), [] { return 1000; });
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(store.get(service, account),
            R"({"access":"a\"b\\c\u000a","refresh":"r.s.t","access_until":4600,"refresh_until":87400})");
  auto loaded = auth::load_session(store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->access.view(), "a\"b\\c\n");
  EXPECT_EQ(loaded->refresh.view(), "r.s.t");
  EXPECT_EQ(loaded->access_until, 4600);
  EXPECT_EQ(loaded->refresh_until, 87400);
}

// Adding max - 10 to a clock of 1000 would overflow a signed 64-bit integer. The sum is held at
// the maximum instead, and the access time is worked out separately as 1000 + 60.
TEST(SavedSession, LifetimesSaturateAtTheLargestTime) {
  fakes::MemorySecretStore store;
  const auto max = std::numeric_limits<std::int64_t>::max();
  auto saved = auth::save_session(store, tokens("JWT", 60, max - 10), [] { return 1000; });
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->refresh_until, max);
  EXPECT_EQ(saved->access_until, 1060);
}

TEST(SavedSession, RefusedTokensLeaveTheItemAsItWas) {
  fakes::MemorySecretStore store;
  // A recognisable old value; the last line of the test checks that none of the failed saves
  // replaced or removed it.
  store.put(service, account, "previous");
  std::vector<auth::Tokens> refused_tokens;
  // The token type is compared with its case, so "jwt" is refused just as "Bearer" is. Zero and
  // negative lifetimes and an empty access token follow.
  refused_tokens.push_back(tokens("jwt"));
  refused_tokens.push_back(tokens("Bearer"));
  refused_tokens.push_back(tokens("JWT", 0));
  refused_tokens.push_back(tokens("JWT", -5));
  refused_tokens.push_back(tokens("JWT", 60, 0));
  refused_tokens.push_back(tokens("JWT", 60, 60, ""));
  for (auto& bad : refused_tokens) {
    auto saved = auth::save_session(store, std::move(bad));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Tarvik вернул некорректную сессию");
  }
  // Passes the checks on the tokens but cannot be written as JSON, so it fails at a later step
  // with a message of its own.
  auto not_utf8 = auth::save_session(store, tokens("JWT", 60, 60, "\xff"));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().message, "Не удалось сохранить вход");

  store.fail_writes = true;
  auto refused = auth::save_session(store, tokens());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Не удалось сохранить вход в диспетчере учётных данных");
  store.fail_writes = false;
  // An unreachable store and a refused write are told apart by their messages.
  store.unreachable = true;
  auto unreachable = auth::save_session(store, tokens());
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message, "Хранилище входа Tarvik недоступно");
  // Made reachable again before the stored item is inspected.
  store.unreachable = false;
  EXPECT_EQ(store.get(service, account), "previous");
}

TEST(SavedSession, ItemsThatCannotBeReadGiveTheirOutcome) {
  const std::string again = "Войдите в кабинет Tarvik заново";
  struct Case {
    std::optional<std::string> stored;
    LoadError::Kind kind;
    std::optional<std::string> note;
  };
  // A missing item is an ordinary signed-out state and carries no note. An item that exists but
  // cannot be read also counts as signed out, with a note asking to sign in again. That includes a
  // missing field, a fraction or a string in place of a whole number, a repeated key, bytes that
  // are not UTF-8 and nesting that is too deep.
  const std::vector<Case> cases = {
      {std::nullopt, LoadError::Kind::SignedOut, std::nullopt},
      {"{}", LoadError::Kind::SignedOut, again},
      {R"({"access":"a","refresh":"r","access_until":1})", LoadError::Kind::SignedOut, again},
      {R"({"access":"a","refresh":"r","access_until":1.5,"refresh_until":2})", LoadError::Kind::SignedOut, again},
      {R"({"access":"a","refresh":"r","access_until":1,"refresh_until":2,"refresh_until":3})",
       LoadError::Kind::SignedOut, again},
      {R"({"access":"a","refresh":"r","access_until":"1","refresh_until":2})", LoadError::Kind::SignedOut, again},
      {"{\"access\":\"\xff\"}", LoadError::Kind::SignedOut, again},
      {"not json", LoadError::Kind::SignedOut, again},
      {R"({"access":"a","refresh":"r","access_until":1,"refresh_until":2,"x":)" +
           std::string(100'000, '[') + std::string(100'000, ']') + "}",
       LoadError::Kind::SignedOut, again},
  };
  for (const Case& c : cases) {
    fakes::MemorySecretStore store;
    if (c.stored) store.put(service, account, *c.stored);
    auto loaded = auth::load_session(store);
    ASSERT_FALSE(loaded) << c.stored.value_or("(none)");
    EXPECT_EQ(loaded.error().kind, c.kind) << c.stored.value_or("(none)");
    EXPECT_EQ(loaded.error().note, c.note) << c.stored.value_or("(none)");
  }
  fakes::MemorySecretStore extra;
  // An unknown key is ignored. The times lie far in the past and the item still loads, so checking
  // for expiry is left to the caller.
  extra.put(service, account, R"({"x":[1],"access":"a","refresh":"r","access_until":1,"refresh_until":2})");
  EXPECT_TRUE(auth::load_session(extra));

  // Runs once with the store unreachable and once with reads failing. Both must give Unavailable,
  // because the stored session is intact and the user is not signed out.
  for (bool unreachable : {true, false}) {
    fakes::MemorySecretStore broken;
    broken.put(service, account, R"({"access":"a","refresh":"r","access_until":1,"refresh_until":2})");
    broken.unreachable = unreachable;
    broken.fail_reads = !unreachable;
    auto loaded = auth::load_session(broken);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, LoadError::Kind::Unavailable);
  }
}

TEST(SavedSession, ClearIsIdempotentAndReportsFailures) {
  fakes::MemorySecretStore store;
  store.put(service, account, "x");
  // A second item under the same service, which clearing the session must leave alone.
  store.put(service, "sql-password", "y");
  EXPECT_TRUE(auth::clear(store, "jwt-session"));
  // Nothing is stored any more, and clearing still succeeds.
  EXPECT_TRUE(auth::clear(store, "jwt-session"));
  EXPECT_FALSE(store.get(service, account));
  EXPECT_EQ(store.get(service, "sql-password"), "y");

  store.fail_removes = true;
  // Aimed at the item that still exists, so there is something to remove and the failure is a real
  // refusal.
  auto failed = auth::clear(store, "sql-password");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Не удалось удалить учётные данные приложения");
  // Removes are still set to fail here, and the unreachable store decides the message.
  store.unreachable = true;
  auto unreachable = auth::clear(store, "sql-password");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message, "Диспетчер учётных данных недоступен");
}

}  // namespace
