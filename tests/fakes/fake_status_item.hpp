#pragma once
// A status item host without a desktop: it keeps what the tray shows and
// lets a test click a menu item, as the desktop's menu would.

#include <memory>
#include <optional>
#include <string>

#include "platform/status_item.hpp"

namespace fakes {

struct ShownItem {
  platform::StatusItemSpec spec;  // the menu, icon and tooltip as they are now
  platform::MenuActivated on_menu;
  int icon_updates = 0;
};

class FakeStatusItem final : public platform::StatusItem {
 public:
  explicit FakeStatusItem(std::shared_ptr<ShownItem> shown) : shown_(std::move(shown)) {}
  void set_icon(const platform::RgbaImage& icon) override {
    shown_->spec.icon = icon;
    ++shown_->icon_updates;
  }
  void set_tooltip(const std::string& tooltip) override { shown_->spec.tooltip = tooltip; }
  void set_item(std::size_t index, const std::string& text, bool enabled) override {
    shown_->spec.menu.at(index).text = text;
    shown_->spec.menu.at(index).enabled = enabled;
  }

 private:
  std::shared_ptr<ShownItem> shown_;
};

class FakeStatusItemHost final : public platform::StatusItemHost {
 public:
  std::expected<std::unique_ptr<platform::StatusItem>, platform::StatusItemFailure> create(
      const platform::StatusItemSpec& spec, platform::MenuActivated on_menu) override {
    if (refuse_menu) return std::unexpected(platform::StatusItemFailure::menu);
    if (refuse) return std::unexpected(platform::StatusItemFailure::item);
    shown = std::make_shared<ShownItem>(ShownItem{spec, std::move(on_menu)});
    return std::unique_ptr<platform::StatusItem>(std::make_unique<FakeStatusItem>(shown));
  }

  // Clicks the menu item at `index` as the desktop would.
  void click(std::size_t index) const { shown->on_menu(shown->spec.menu.at(index).identifier); }

  bool refuse = false;       // no place for the item
  bool refuse_menu = false;  // the menu cannot be built
  std::shared_ptr<ShownItem> shown;
};

}  // namespace fakes
