/*
 * Feeds diagnostics::classify a table of failure messages and compares the reason it returns for
 * each. Some messages fit more than one rule, so the rows pin the order of the rules: "SQL Server
 * не ответил вовремя" must come out as sql, not timeout. Text that fits no specific rule, the
 * empty one included, gives exchange.
 */
#include <gtest/gtest.h>

#include "diagnostics/diagnostics.hpp"

namespace {

TEST(Classify, FirstMatchingRuleDecides) {
  struct Case {
    const char* message;
    const char* reason;
  };
  // "HTTP 4010" giving authentication shows that the rule looks for a piece of text, not for a
  // whole number.
  const Case cases[] = {
      {"API Tarvik: HTTP 401", "authentication"},  // before the service rule
      {"Сессия истекла", "authentication"},
      {"Войдите в Tarvik заново", "authentication"},
      {"API Tarvik: HTTP 403", "permission"},
      {"Операция недоступна в текущем кабинете", "permission"},
      {"SQL Server не ответил вовремя", "sql"},  // before the time-limit rule
      {"SQL TLS: сертификат не принят", "sql"},
      {"Цикл обмена превысил лимит времени", "timeout"},
      {"Tarvik не ответил вовремя", "timeout"},
      {"API Tarvik: HTTP 404", "tarvik-api"},
      {"API Tarvik: HTTP 600", "tarvik-api"},
      {"Пустой ответ Tarvik", "tarvik-api"},
      {"Неожиданный формат ответа Tarvik", "exchange"},  // "ответа" is not "ответ "
      {"Укажите однозначное сопоставление ID товаров, productId и skuId", "product-link"},
      {"Повторяющийся SKU в связях", "product-link"},
      {"Не найден товар", "product-link"},
      {"Не удалось создать папку резервов", "reserve"},
      {"Повреждён файл настроек или состояния обмена", "exchange"},
      {"", "exchange"},
      {"sql server не ответил", "exchange"},  // the tests are case-sensitive
      {"http 401", "exchange"},
      {"HTTP 4010", "authentication"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(diagnostics::classify(c.message), c.reason) << c.message;
  }
}

}  // namespace
