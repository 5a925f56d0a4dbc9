// The navigation rules: which pages the sign-in page may load, and what the
// service's redirect page brings. URLs are read with libcurl's URL parser;
// the texts of the redirect's query are kept in wiped buffers.

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "auth/curl_url.hpp"
#include "build_values.hpp"
#include "yandex/yandex.hpp"

namespace yandex {

namespace {

constexpr std::string_view malformed = "Некорректный ответ Яндекса";
constexpr std::string_view wrong_state = "Проверка безопасности входа через Яндекс не пройдена";
constexpr std::string_view not_confirmed = "Яндекс не подтвердил вход";
constexpr std::size_t code_limit = 512;

using auth::Url;

struct CurlText {
  void operator()(char* text) const {
    common::wipe_bytes(text, std::char_traits<char>::length(text));
    curl_free(text);
  }
};
using OwnedText = std::unique_ptr<char, CurlText>;

// The part as the parser holds it (nothing decoded); nothing when it is absent.
OwnedText part(const Url& url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK) return nullptr;
  return OwnedText(text);
}

Url parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return nullptr;
  // The parser wants a terminated text; this copy may hold a code.
  const common::Secret copy = common::Secret::from(text, text.size());
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return nullptr;
  return url;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// https with a host and nothing written before it or after it: no user
// name, no password, no port (not even the scheme's own).
bool plain_https(const Url& url) {
  auto scheme = part(url, CURLUPART_SCHEME);
  if (!scheme || std::string_view(scheme.get()) != "https") return false;
  for (CURLUPart absent : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_PORT}) {
    if (part(url, absent)) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space, "%" and two hex digits a byte, any other
// "%" stays as it is.
common::Secret form_decode(std::string_view text) {
  common::Secret out(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      c = static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    }
    out.append(std::string_view(&c, 1));
  }
  return out;
}

struct RedirectQuery {
  std::optional<common::Secret> code;
  std::optional<common::Secret> state;
  std::optional<common::Secret> error;
};

// The three keys of the query; nothing when one of them is given twice.
std::optional<RedirectQuery> read_query(std::string_view query) {
  RedirectQuery found;
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const std::size_t equals = std::min(pair.find('='), pair.size());
    const common::Secret key = form_decode(pair.substr(0, equals));
    std::optional<common::Secret>* slot = nullptr;
    if (key.view() == "code") slot = &found.code;
    if (key.view() == "state") slot = &found.state;
    if (key.view() == "error") slot = &found.error;
    if (slot == nullptr) continue;
    if (slot->has_value()) return std::nullopt;
    *slot = form_decode(equals < pair.size() ? pair.substr(equals + 1) : std::string_view());
  }
  return found;
}

bool usable_code(std::string_view code) {
  return !code.empty() && code.size() <= code_limit &&
         std::all_of(code.begin(), code.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte >= 33 && byte <= 126;
         });
}

Navigation redirect(std::string_view text, const Url& url, std::string_view state) {
  // A "#" with nothing after it is a fragment too, though the parser drops it.
  if (text.size() > redirect_limit || text.find('#') != std::string_view::npos ||
      part(url, CURLUPART_FRAGMENT)) {
    return navigation::Error{std::string(malformed)};
  }
  auto query_text = part(url, CURLUPART_QUERY);
  auto query = read_query(query_text ? std::string_view(query_text.get()) : std::string_view());
  if (!query) return navigation::Error{std::string(malformed)};
  if (!query->state || query->state->view() != state) {
    return navigation::Error{std::string(wrong_state)};
  }
  if (query->error || !query->code || !usable_code(query->code->view())) {
    return navigation::Error{std::string(not_confirmed)};
  }
  return navigation::Code{std::move(*query->code)};
}

bool sign_in_page_host(std::string_view host) {
  return std::any_of(build_values::yandex_page_hosts.begin(), build_values::yandex_page_hosts.end(),
                     [host](std::string_view allowed) { return host == allowed; });
}

}  // namespace

Navigation check_navigation(std::string_view text, std::string_view state) {
  const Url url = parse(text);
  if (!url || !plain_https(url)) return navigation::Deny{};
  auto host_text = part(url, CURLUPART_HOST);
  auto path = part(url, CURLUPART_PATH);
  if (!host_text || !path) return navigation::Deny{};
  const std::string host = ascii_lower(host_text.get());
  if (host == ascii_lower(build_values::service_host) &&
      std::string_view(path.get()) == "/application/") {
    return redirect(text, url, state);
  }
  if (sign_in_page_host(host)) return navigation::Allow{};
  return navigation::Deny{};
}

}  // namespace yandex
