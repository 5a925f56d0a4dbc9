#pragma once
// What the window asks of the worker, and the bounded queue that carries it:
// the window only ever tries to send; the worker takes what was queued even
// after the window has dropped its end.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "auth/session_state.hpp"
#include "common/secret.hpp"
#include "config/config.hpp"
#include "desktop/support_messages.hpp"
#include "products/catalog.hpp"

namespace worker {

namespace command {
struct SignIn {
  std::string login;
  common::Secret password;
  common::Secret code;  // may be empty
};
// The authorization code of the Yandex ID page, or the pending login
// challenge answered with the one-time code.
using YandexCode = auth::YandexCode;
using YandexChallengeCode = auth::YandexChallengeCode;
struct YandexSignIn {
  auth::YandexGrant step;
};
struct SignOut {};
struct RetrySession {};
struct SaveSettings {
  common::Secret password;  // may be empty
  config::Settings settings;
};
struct RunExchange {};
struct RefreshCabinet {};
struct DetectPorts {};
struct CheckDatabase {
  common::Secret password;  // may be empty
  config::Settings settings;
};
struct CatalogAction {
  std::string catalog_key;  // of the settings the window shows
  products::CatalogAction action;
};
struct Support {
  desktop::SupportRequest request;
  std::uint64_t cabinet = 0;  // the signed-in cabinet the window shows
};
}  // namespace command

using Command =
    std::variant<command::SignIn, command::YandexSignIn, command::SignOut, command::RetrySession,
                 command::SaveSettings, command::RunExchange, command::RefreshCabinet,
                 command::DetectPorts, command::CheckDatabase, command::CatalogAction,
                 command::Support>;

inline constexpr std::size_t command_capacity = 4;

namespace detail {
struct CommandQueue {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::deque<Command> commands;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

// The window's end. Dropping it closes the queue.
class CommandSender {
 public:
  explicit CommandSender(std::shared_ptr<detail::CommandQueue> queue) : queue_(std::move(queue)) {}
  CommandSender(CommandSender&&) noexcept = default;
  CommandSender& operator=(CommandSender&&) noexcept;
  CommandSender(const CommandSender&) = delete;
  CommandSender& operator=(const CommandSender&) = delete;
  ~CommandSender();

  // Queues the command without waiting; false (and the command dropped, its
  // secrets wiped) when all slots are taken or the worker is gone.
  bool try_send(Command command);

 private:
  void close();
  std::shared_ptr<detail::CommandQueue> queue_;
};

// The worker's end.
class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<detail::CommandQueue> queue)
      : queue_(std::move(queue)) {}
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept = delete;
  CommandReceiver(const CommandReceiver&) = delete;
  CommandReceiver& operator=(const CommandReceiver&) = delete;
  ~CommandReceiver();

  [[nodiscard]] detail::CommandQueue& queue() const { return *queue_; }

 private:
  std::shared_ptr<detail::CommandQueue> queue_;
};

struct CommandChannel {
  CommandSender sender;
  CommandReceiver receiver;
};

CommandChannel command_channel();

}  // namespace worker
