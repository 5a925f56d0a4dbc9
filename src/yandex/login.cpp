// The sign-in page's life: a new state for each opening, the authorization
// URL, the page with its three handlers, the one-slot queue of its outcome,
// and the time-out.

#include <curl/curl.h>

#include <algorithm>
#include <array>

#include "auth/auth.hpp"
#include "auth/curl_url.hpp"
#include "build_values.hpp"
#include "platform/random.hpp"
#include "yandex/yandex.hpp"

namespace yandex {

namespace {

// Opening draws a fresh state, builds the authorization URL around it and creates the page with a
// navigation handler that keeps that state and the sending end of a one-slot queue. Each
// navigation is judged by check_navigation; a code or an error goes into the queue, and the
// redirect that brought it is cancelled. The window then calls poll, which fits the page to the
// window, takes a queued outcome and otherwise checks the deadline. Both queue ends own the slot
// jointly and touch it under its mutex, so a handler outliving the receiver still reaches valid
// memory.
constexpr std::size_t state_bytes = 32;
constexpr std::chrono::milliseconds pass_interval{33};

using auth::Url;

// 32 random bytes as 64 lowercase hex digits, two per byte in byte order.
std::optional<std::string> new_state(const RandomSource& random) {
  std::array<unsigned char, state_bytes> bytes{};
  // An empty std::function would throw when called, so a missing source is turned into the same
  // empty result as a failing one.
  if (!random || !random(bytes)) return std::nullopt;
  constexpr std::string_view digits = "0123456789abcdef";
  std::string state;
  for (unsigned char byte : bytes) {
    // The high half goes first: byte 0xA7 gives "a7", and 0x0F keeps its leading zero as "0f".
    state.push_back(digits[byte >> 4]);
    state.push_back(digits[byte & 0x0f]);
  }
  common::wipe_bytes(bytes.data(), bytes.size());
  return state;
}

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a
// space is "+", every other byte "%XX".
std::string form_encode(std::string_view text) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // char may be signed, and a negative value shifted right would index before the digits; as
    // unsigned, byte 0xD0 gives "%D0".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::string_view("*-._").find(c) != std::string_view::npos) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0x0f]);
    }
  }
  return out;
}

// The endpoint with the four query pairs appended, or nothing when it does
// not parse. The pairs are appended as text: the parser would rewrite their
// escapes in lower case.
std::optional<std::string> authorization_url(const std::string& endpoint,
                                             std::string_view state) {
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_FRAGMENT, &text, 0) == CURLUE_OK) {
    curl_free(text);
    return std::nullopt;  // the pairs would land in the fragment
  }
  // An endpoint that already has a query is continued with "&"; otherwise the first pair opens one
  // with "?".
  const bool has_query = curl_url_get(url.get(), CURLUPART_QUERY, &text, 0) == CURLUE_OK;
  if (has_query) curl_free(text);
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string result(text);
  curl_free(text);
  const std::array<std::pair<std::string_view, std::string>, 4> pairs = {{
      {"response_type", "code"},
      {"client_id", std::string(build_values::yandex_client_id)},
      {"redirect_uri", auth::service_origin() + "/application/"},
      {"state", std::string(state)},
  }};
  char separator = has_query ? '&' : '?';
  for (const auto& [key, value] : pairs) {
    result += separator + form_encode(key) + "=" + form_encode(value);
    separator = '&';
  }
  return result;
}

}  // namespace

bool OutcomeSender::try_send(Outcome outcome) const {
  std::lock_guard lock(slot_->mutex);
  // The first outcome wins: a second redirect before the next poll is dropped. Once try_take has
  // emptied the slot, it accepts again.
  if (slot_->receiver_gone || slot_->outcome) return false;  // the outcome dies here, wiped
  slot_->outcome = std::move(outcome);
  return true;
}

OutcomeReceiver& OutcomeReceiver::operator=(OutcomeReceiver&& other) noexcept {
  if (this != &other) {
    // Closing the old slot tells its sender that nobody listens; merely replacing the pointer
    // would leave receiver_gone false there. On self-assignment this would discard the receiver's
    // own slot, hence the check above.
    close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

std::optional<Outcome> OutcomeReceiver::try_take() {
  if (!slot_) return std::nullopt;
  std::lock_guard lock(slot_->mutex);
  // The exchange leaves the slot empty. Moving the value out alone would leave the optional
  // engaged, so the next poll would yield a hollow outcome and sends would be refused.
  return std::exchange(slot_->outcome, std::nullopt);
}

void OutcomeReceiver::close() {
  if (!slot_) return;
  // Declared outside the locked block, so the discarded outcome is destroyed after the mutex is
  // released.
  std::optional<Outcome> dropped;
  {
    std::lock_guard lock(slot_->mutex);
    slot_->receiver_gone = true;
    dropped.swap(slot_->outcome);
  }
  // Must follow the unlock: this may be the last owner, and the reset then destroys the mutex.
  slot_.reset();
}

OutcomeQueue outcome_queue() {
  auto slot = std::make_shared<detail::OutcomeSlot>();
  return OutcomeQueue{OutcomeSender(slot), OutcomeReceiver(slot)};
}

platform::NavigationDecision on_navigation(std::string_view url, std::string_view state,
                                           const OutcomeSender& queue,
                                           const platform::Repaint& repaint) {
  Navigation navigation = check_navigation(url, state);
  if (std::holds_alternative<navigation::Allow>(navigation)) {
    return platform::NavigationDecision::allow;
  }
  if (std::holds_alternative<navigation::Deny>(navigation)) {
    return platform::NavigationDecision::cancel;
  }
  // Allow and Deny have returned already, so whatever is not a Code is an Error and std::get
  // cannot throw.
  if (auto* code = std::get_if<navigation::Code>(&navigation)) {
    queue.try_send(std::move(*code));
  } else {
    queue.try_send(std::move(std::get<navigation::Error>(navigation)));
  }
  // Asked for after queuing, so that the pass it brings finds the outcome in the slot.
  repaint.now();
  return platform::NavigationDecision::cancel;
}

bool deny_new_window() { return false; }

bool refuse_download() { return false; }

Sources system_sources() {
  return Sources{platform::system_random, [] { return std::chrono::steady_clock::now(); },
                 std::string(build_values::yandex_authorize_url)};
}

platform::Bounds page_bounds(ImVec2 size, int top) {
  const int width = static_cast<int>(size.x);
  // With top 55, a height of 600 leaves 545, while a height of 40 gives -15, which is raised to 1
  // below.
  const int height = static_cast<int>(size.y) - top;
  return platform::Bounds{0, top, std::max(1, width), std::max(1, height)};
}

common::Result<YandexLogin> YandexLogin::open(platform::Shell& gui) {
  return open(gui, system_sources());
}

common::Result<YandexLogin> YandexLogin::open(platform::Shell& gui, const Sources& sources) {
  auto state = new_state(sources.random);
  if (!state) return common::fail("Не удалось начать безопасный вход");
  // Needs the state before the handler's capture below moves it away.
  auto first_url = authorization_url(sources.authorize_url, *state);
  if (!first_url) return common::fail("Адрес входа Яндекса недоступен");
  OutcomeQueue queue = outcome_queue();
  platform::WebViewHandlers handlers{
      [state = std::move(*state), sender = queue.sender, repaint = gui.repaint()](
          std::string_view url) { return on_navigation(url, state, sender, repaint); },
      deny_new_window, refuse_download};
  // A missing host and a failed creation both end as a null view and share one error.
  platform::WebViewHost* host = gui.web_views();
  std::unique_ptr<platform::WebView> view =
      host != nullptr ? host->create(page_bounds(gui.inner_size()), *first_url, std::move(handlers))
                      : nullptr;
  if (!view) return common::fail("Не удалось открыть окно входа Яндекса");
  view->focus();
  // The time allowed starts once the page exists, so creating it does not use any of it up.
  const auto deadline = sources.now() + sign_in_time;
  return YandexLogin(std::move(queue.receiver), std::move(view), deadline, sources.now);
}

std::optional<Outcome> YandexLogin::poll(platform::Shell& gui, int top) {
  view_->set_bounds(page_bounds(gui.inner_size(), top));
  gui.repaint().after(pass_interval);
  // Taken before the deadline is looked at, so a code queued just before time ran out still
  // counts.
  if (auto outcome = outcomes_.try_take()) return outcome;
  // Nothing records the time-out: every later poll that finds the slot empty reports it again.
  if (now_() >= deadline_) {
    return navigation::Error{"Время входа через Яндекс истекло. Начните заново"};
  }
  return std::nullopt;
}

}  // namespace yandex
