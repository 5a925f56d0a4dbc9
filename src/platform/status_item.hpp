#pragma once
// The tray's platform part: a status item on the desktop's panel with its
// menu. On Linux it is a StatusNotifierItem on the session bus whose menu is
// served through dbusmenu; tests use a fake.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/shell.hpp"

namespace platform {

struct MenuItemSpec {
  std::string identifier;  // handed back when the item is activated
  std::string text;
  bool enabled = true;
};

struct StatusItemSpec {
  std::string id;     // the item's Id
  std::string title;  // the item's Title
  RgbaImage icon;     // 8-bit RGBA, rows top to bottom
  std::string tooltip;
  std::vector<MenuItemSpec> menu;  // in menu order
};

// One status item while it is shown. Updates that fail are ignored.
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual void set_icon(const RgbaImage& icon) = 0;
  virtual void set_tooltip(const std::string& tooltip) = 0;
  // The menu item at `index` (menu order) takes the text and enabled state.
  virtual void set_item(std::size_t index, const std::string& text, bool enabled) = 0;
};

// Called on the main thread with the identifier of an activated menu item.
using MenuActivated = std::function<void(const std::string& identifier)>;

// Why an item is not shown: its menu could not be built, or the desktop has
// no place for the item.
enum class StatusItemFailure { menu, item };

class StatusItemHost {
 public:
  virtual ~StatusItemHost() = default;
  // Shows the item with its menu.
  virtual std::expected<std::unique_ptr<StatusItem>, StatusItemFailure> create(
      const StatusItemSpec& spec, MenuActivated on_menu) = 0;
};

// The session bus's StatusNotifierItem host.
std::unique_ptr<StatusItemHost> make_status_notifier_host();

}  // namespace platform
