#pragma once
// The tray: the program icon on the desktop's panel, normal or in its
// warning colouring, a tooltip with the status, and a menu of three items
// (open or sign in, exchange now, quit). Menu clicks are queued and taken
// by the window logic on its next pass.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "platform/shell.hpp"
#include "platform/status_item.hpp"

namespace tray {

enum class Action { Open = 0, ExchangeNow = 1, Quit = 2 };

inline constexpr std::string_view sign_in_text = "Вход в Tarvik";
inline constexpr std::string_view open_text = "Открыть Tarvik.Connector";
inline constexpr std::string_view exchange_text = "Обмен сейчас";
inline constexpr std::string_view quit_text = "Выход";
inline constexpr std::size_t tooltip_limit = 100;  // characters

// The program icon; with `active` false its blue parts turn red.
// "Не удалось загрузить значок Tarvik" when the icon is not 64 x 64 RGBA.
common::Result<platform::RgbaImage> icon(bool active);
common::Result<platform::RgbaImage> icon(platform::RgbaImage image, bool active);
// "Tarvik.Connector · {status}" cut to its first 100 characters.
std::string tooltip(std::string_view status);

// Menu item identifiers waiting for the window logic, in arrival order.
// Shared by the menu callback (main thread) and the window logic.
class MenuEvents {
 public:
  void push(std::string identifier);
  std::vector<std::string> take_all();

 private:
  std::mutex mutex_;
  std::deque<std::string> identifiers_;
};

class Tray {
 public:
  // Builds the menu, the icon and the status item; `repaint` asks for a pass
  // after every menu click. "Не удалось загрузить значок Tarvik",
  // "Не удалось создать меню трея" or "Не удалось создать значок Tarvik в трее".
  static common::Result<Tray> create(platform::StatusItemHost& host, platform::Repaint repaint);

  // The icon for `active`, and the tooltip with the status text.
  void set_status(bool active, std::string_view status);
  // Item 0 reads "Открыть Tarvik.Connector" and item 1 is enabled while signed in.
  void set_signed_in(bool signed_in);
  // The actions of the menu clicks since the last call, in order.
  std::vector<Action> take_actions();

  [[nodiscard]] const std::string& id() const { return id_; }

 private:
  Tray(std::string id, std::shared_ptr<MenuEvents> events,
       std::unique_ptr<platform::StatusItem> item)
      : id_(std::move(id)), events_(std::move(events)), item_(std::move(item)) {}
  [[nodiscard]] std::string item_identifier(std::size_t index) const;

  std::string id_;
  std::shared_ptr<MenuEvents> events_;
  std::unique_ptr<platform::StatusItem> item_;
};

}  // namespace tray
