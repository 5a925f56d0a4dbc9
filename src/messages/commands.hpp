#pragma once
// What the window asks of the worker, and the bounded queue that carries it:
// the window only ever tries to send; the worker takes what was queued even
// after the window has dropped its end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "auth/session_state.hpp"
#include "common/secret.hpp"
#include "config/config.hpp"
#include "messages/channel.hpp"
#include "messages/support.hpp"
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

using CommandSender = messages::Sender<Command>;
using CommandReceiver = messages::Receiver<Command>;

struct CommandChannel {
  CommandSender sender;
  CommandReceiver receiver;
};

// A queue of command_capacity slots.
CommandChannel command_channel();

}  // namespace worker
