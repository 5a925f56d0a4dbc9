/*
 * Recolours the built-in icon, builds the status item with its menu, and turns menu clicks into
 * actions. A click travels as a string: the host's callback puts the item's identifier into a
 * queue shared with the Tray and asks for a repaint, and take_actions later compares it with
 * identifiers made from this tray's id. The item is created inactive and signed out; set_status
 * and set_signed_in change it afterwards.
 */
#include "tray/tray.hpp"

#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "common/product.hpp"
#include "tray/program_icon.hpp"

namespace tray {

namespace {

constexpr std::string_view icon_failure = "Не удалось загрузить значок Tarvik";
constexpr std::string_view item_failure = "Не удалось создать значок Tarvik в трее";
constexpr std::string_view menu_failure = "Не удалось создать меню трея";
constexpr std::size_t icon_bytes = 64 * 64 * 4;

// Each tray of the process gets the next number, the first one 1.
int next_tray_number() {
  static std::atomic<int> counter{0};
  return ++counter;
}

// Blue parts (blue above red + 20) turn red; the alpha stays.
void warning_colouring(std::uint8_t* pixel) {
  // Red alone sets the new colour, so the old green is lost: (30, 100, 200) has blue above 50,
  // gives g = 10 and becomes (215, 60, 75). From a red of 235 the bound is 255, which no byte
  // exceeds, so such pixels stay.
  const int r = pixel[0];
  if (pixel[2] <= std::min(r + 20, 255)) return;
  const int g = r / 3;
  pixel[0] = static_cast<std::uint8_t>(std::min(g + 205, 255));
  pixel[1] = static_cast<std::uint8_t>(g + 50);
  pixel[2] = static_cast<std::uint8_t>(g + 65);
}

std::string cut_characters(std::string text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes 10xxxxxx continue a UTF-8 character and are not counted, so a cut falls where a
    // character starts: "Выход" with limit 2 is cut at byte 4 and leaves "Вы".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == limit) {
      text.resize(i);
      break;
    }
    ++characters;
  }
  return text;
}

}  // namespace

common::Result<platform::RgbaImage> icon(bool active) { return icon(tray::program_icon(), active); }

common::Result<platform::RgbaImage> icon(platform::RgbaImage image, bool active) {
  if (image.width != 64 || image.height != 64 || image.pixels.size() != icon_bytes) {
    return common::fail(std::string(icon_failure));
  }
  if (!active) {
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) warning_colouring(&image.pixels[i]);
  }
  return image;
}

std::string tooltip(std::string_view status) {
  return cut_characters(fmt::format("{} · {}", common::window_title, status), tooltip_limit);
}

void MenuEvents::push(std::string identifier) {
  std::lock_guard lock(mutex_);
  identifiers_.push_back(std::move(identifier));
}

std::vector<std::string> MenuEvents::take_all() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> taken(std::make_move_iterator(identifiers_.begin()),
                                 std::make_move_iterator(identifiers_.end()));
  // Under the same lock as the move above, so a click pushed meanwhile waits for the next call
  // instead of being cleared unread.
  identifiers_.clear();
  return taken;
}

common::Result<Tray> Tray::create(platform::StatusItemHost& host, platform::Repaint repaint) {
  const std::string id = fmt::format("{}-{}", ::getpid(), next_tray_number());
  auto first_icon = icon(false);  // no exchange has succeeded yet
  if (!first_icon) return std::unexpected(first_icon.error());
  platform::StatusItemSpec spec;
  spec.id = id;
  spec.title = std::string(common::window_title);
  spec.icon = std::move(*first_icon);
  spec.tooltip = fmt::format("{}/{} · Ожидает обмена", common::window_title,
                             common::product_version);
  const std::string_view texts[] = {sign_in_text, exchange_text, quit_text};
  for (std::size_t index = 0; index < 3; ++index) {
    // The identifier must keep the format of item_identifier, or take_actions drops the click.
    // Only the exchange item, index 1, starts disabled.
    spec.menu.push_back({fmt::format("{}-item-{}", id, index), std::string(texts[index]),
                         index != 1});
  }
  // The callback holds its own share of the queue, not the Tray, which is built later and moved to
  // the caller.
  auto events = std::make_shared<MenuEvents>();
  auto item = host.create(spec, [events, repaint](const std::string& identifier) {
    events->push(identifier);
    repaint.now();  // the window logic runs also while the window is hidden
  });
  if (!item) {
    const bool menu = item.error() == platform::StatusItemFailure::menu;
    return common::fail(std::string(menu ? menu_failure : item_failure));
  }
  return Tray(id, std::move(events), std::move(*item));
}

void Tray::set_status(bool active, std::string_view status) {
  // A failed icon leaves the previous one in place; the tooltip is still updated.
  if (auto image = icon(active)) item_->set_icon(*image);
  item_->set_tooltip(tooltip(status));
}

void Tray::set_signed_in(bool signed_in) {
  item_->set_item(0, std::string(signed_in ? open_text : sign_in_text), true);
  item_->set_item(1, std::string(exchange_text), signed_in);
}

std::string Tray::item_identifier(std::size_t index) const {
  return fmt::format("{}-item-{}", id_, index);
}

std::vector<Action> Tray::take_actions() {
  std::vector<Action> actions;
  for (const std::string& identifier : events_->take_all()) {
    for (std::size_t index = 0; index < 3; ++index) {
      // The cast relies on the Action values being the menu positions.
      if (identifier == item_identifier(index)) actions.push_back(static_cast<Action>(index));
    }
  }
  return actions;
}

}  // namespace tray
