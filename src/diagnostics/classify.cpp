#include "diagnostics/diagnostics.hpp"

#include <array>

namespace diagnostics {
namespace {

struct Rule {
  std::array<std::string_view, 3> words;  // unused places stay empty
  std::string_view reason;
};

// Case-sensitive tests on the connector's own fixed sentences, in order; the
// first rule with a match decides (so "API Tarvik: HTTP 401" is an
// authentication failure, not a service one).
constexpr std::array<Rule, 7> rules{{
    {{"HTTP 401", "Сессия", "Войдите"}, "authentication"},
    {{"HTTP 403", "недоступна в текущем кабинете"}, "permission"},
    {{"SQL Server", "SQL TLS"}, "sql"},
    {{"лимит времени", "вовремя"}, "timeout"},
    {{"API Tarvik", "ответ Tarvik"}, "tarvik-api"},
    {{"товар", "SKU", "сопостав"}, "product-link"},
    {{"резерв"}, "reserve"},
}};

}  // namespace

std::string_view classify(std::string_view message) {
  for (const Rule& rule : rules) {
    for (std::string_view word : rule.words) {
      if (!word.empty() && message.find(word) != std::string_view::npos) return rule.reason;
    }
  }
  return "exchange";
}

}  // namespace diagnostics
