#pragma once
// Yandex ID sign-in in a page inside the main window: the page may move only
// through Yandex's sign-in pages, and the redirect to the service's
// "/application/" page is caught before it loads. Its authorization code, or
// the reason there is none, comes out once through a queue of one slot that
// the window polls on every pass. Everything here runs on the main thread.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "common/secret.hpp"
#include "platform/shell.hpp"
#include "platform/web_view.hpp"

namespace yandex {

// The page gives up this long after it was opened.
inline constexpr std::chrono::seconds sign_in_time{300};
// Where the page begins until the window says where its top bar ends, in logical points.
inline constexpr int top_bar_height = 55;
// The redirect page's URL is refused beyond this many bytes.
inline constexpr std::size_t redirect_limit = 4096;

namespace navigation {
// The redirect page brought an authorization code.
struct Code {
  common::Secret code;
};
// The redirect page brought no usable code; the text says why.
struct Error {
  std::string message;
};
struct Allow {};
struct Deny {};
}  // namespace navigation

// The decision on one navigation of the page.
using Navigation =
    std::variant<navigation::Code, navigation::Error, navigation::Allow, navigation::Deny>;
// What the sign-in yields once.
using Outcome = std::variant<navigation::Code, navigation::Error>;

// Judges a navigation to `url` of the opening whose state is `state`.
Navigation check_navigation(std::string_view url, std::string_view state);

namespace detail {
struct OutcomeSlot {
  std::mutex mutex;
  std::optional<Outcome> outcome;
  bool receiver_gone = false;
};
}  // namespace detail

// The navigation handler's end of the one-slot queue; it never waits.
class OutcomeSender {
 public:
  explicit OutcomeSender(std::shared_ptr<detail::OutcomeSlot> slot) : slot_(std::move(slot)) {}
  // Queues the outcome; false (and the outcome dropped, a code wiped) when
  // the slot is taken or the receiving end is gone.
  bool try_send(Outcome outcome) const;

 private:
  std::shared_ptr<detail::OutcomeSlot> slot_;
};

// The sign-in's end; dropping it makes later sends drop their outcomes.
class OutcomeReceiver {
 public:
  explicit OutcomeReceiver(std::shared_ptr<detail::OutcomeSlot> slot) : slot_(std::move(slot)) {}
  OutcomeReceiver(OutcomeReceiver&&) noexcept = default;
  OutcomeReceiver& operator=(OutcomeReceiver&& other) noexcept;
  OutcomeReceiver(const OutcomeReceiver&) = delete;
  OutcomeReceiver& operator=(const OutcomeReceiver&) = delete;
  ~OutcomeReceiver() { close(); }

  // The queued outcome, without waiting.
  std::optional<Outcome> try_take();

 private:
  void close();
  std::shared_ptr<detail::OutcomeSlot> slot_;
};

struct OutcomeQueue {
  OutcomeSender sender;
  OutcomeReceiver receiver;
};
OutcomeQueue outcome_queue();

// The page's navigation handler: lets Yandex's sign-in pages load, cancels
// everything else, and turns the redirect page into an outcome (queued, then
// a repaint asked for; the redirect itself is cancelled).
platform::NavigationDecision on_navigation(std::string_view url, std::string_view state,
                                           const OutcomeSender& queue,
                                           const platform::Repaint& repaint);
// The page's handler of new-window requests: no window is ever opened.
bool deny_new_window();
// The page's handler of downloads: no download ever starts.
bool refuse_download();

// Fills the bytes from a random source; false when it fails.
using RandomSource = std::function<bool(std::span<unsigned char>)>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// Where an opening takes its randomness, its time and its first page from.
struct Sources {
  RandomSource random;
  MonotonicClock now;
  std::string authorize_url;  // the Yandex OAuth authorization endpoint
};
// The system random source, the steady clock and the build's endpoint.
Sources system_sources();

// The open sign-in page; dropping it closes the page.
class YandexLogin {
 public:
  // Opens the page in the window with a new state;
  // "Не удалось начать безопасный вход", "Адрес входа Яндекса недоступен" or
  // "Не удалось открыть окно входа Яндекса" when it cannot.
  static common::Result<YandexLogin> open(platform::Shell& gui);
  static common::Result<YandexLogin> open(platform::Shell& gui, const Sources& sources);

  // Once per window pass: follows the window's size with the page beginning
  // at `top`, asks for the next pass within 33 ms, and yields the outcome
  // once there is one, or the time-out.
  std::optional<Outcome> poll(platform::Shell& gui, int top = top_bar_height);

 private:
  YandexLogin(OutcomeReceiver outcomes, std::unique_ptr<platform::WebView> view,
              std::chrono::steady_clock::time_point deadline, MonotonicClock now)
      : outcomes_(std::move(outcomes)),
        view_(std::move(view)),
        deadline_(deadline),
        now_(std::move(now)) {}

  OutcomeReceiver outcomes_;  // declared before the page, so the page closes first
  std::unique_ptr<platform::WebView> view_;
  std::chrono::steady_clock::time_point deadline_;
  MonotonicClock now_;
};

// The page's bounds for a drawing area of `size`: from `top` down, the
// full width, each side at least 1.
platform::Bounds page_bounds(ImVec2 size, int top = top_bar_height);

}  // namespace yandex
