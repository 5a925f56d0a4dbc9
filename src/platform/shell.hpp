#pragma once
// The window shell: one native window whose content the window logic draws
// with Dear ImGui, one pass at a time, on the main thread. The logic sees its
// window only through `Shell`; the program's shell is GTK (run_shell), tests
// use a fake.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "common/result.hpp"
#include "platform/web_view.hpp"

namespace platform {

// 8-bit RGBA pixels, not premultiplied, rows top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// One TrueType face at one size. The bytes are not copied: they must outlive the window.
struct FontFace {
  std::span<const unsigned char> ttf;
  float size = 0.0f;
};

struct WindowOptions {
  std::string title;  // also the application name and identifier
  int width = 0;      // inner size in logical points
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  RgbaImage icon;
  bool visible = true;  // shown at start
  // The faces the window draws with, in order; the first is the default.
  std::vector<FontFace> fonts;
  // How child pages reach the network (the test build only).
  std::optional<PageNetwork> page_network;
};

// Builds the current ImGui context's font atlas anew from the faces in
// order, each with the glyphs of the window's texts (Latin, Cyrillic and
// their punctuation), rasterised at `pixels_per_point` pixels per point
// while every size stays in points (io.FontGlobalScale).
// "Не удалось открыть окно: шрифт не загружен" when a face cannot be read.
common::Status add_fonts(const std::vector<FontFace>& faces, float pixels_per_point = 1.0f);
// Whether the faces added above draw the character.
bool has_glyph(char32_t c);

enum class WindowCommand { visible, not_visible, not_minimized, focus, close, cancel_close };

// What a repaint handle reaches; the shell's implementation is thread-safe
// and does nothing once its window is gone.
class RepaintTarget {
 public:
  virtual ~RepaintTarget() = default;
  virtual void request(std::chrono::milliseconds delay) = 0;
};

// Asks for a pass of the window logic, now or after a delay. Cheap to copy;
// any thread may use it, also after the window has closed.
class Repaint {
 public:
  explicit Repaint(std::shared_ptr<RepaintTarget> target) : target_(std::move(target)) {}
  void now() const { target_->request(std::chrono::milliseconds(0)); }
  void after(std::chrono::milliseconds delay) const { target_->request(delay); }

 private:
  std::shared_ptr<RepaintTarget> target_;
};

// A texture of the window; it lives as long as the shell.
struct Texture {
  ImTextureID id = nullptr;
  int width = 0;
  int height = 0;
};

// The window as the window logic sees it during creation and each pass.
class Shell {
 public:
  virtual ~Shell() = default;
  // Commands take effect after the current pass; close is a close request
  // that a later pass sees, and cancel_close withdraws the current request.
  virtual void send(WindowCommand command) = 0;
  [[nodiscard]] virtual Repaint repaint() = 0;
  // Linear filtering both ways; "Не удалось загрузить изображение" when the
  // pixels do not match the size or the texture cannot be made.
  virtual common::Result<Texture> load_texture(std::string_view name, const RgbaImage& image) = 0;
  // The drawing area in logical points.
  [[nodiscard]] virtual ImVec2 inner_size() const = 0;
  // The user (or a close command) asked to close the window; true for the
  // one pass that follows the request.
  [[nodiscard]] virtual bool close_requested() const = 0;
  // Where pages are placed as children of the window, over its drawing;
  // nothing when this window cannot hold them.
  [[nodiscard]] virtual WebViewHost* web_views() { return nullptr; }
};

// The window logic the shell drives: update, then ui, once per pass.
class View {
 public:
  virtual ~View() = default;
  virtual void update(Shell& shell) = 0;
  virtual void ui(Shell& shell) = 0;
};

using CreateView = std::function<common::Result<std::unique_ptr<View>>(Shell&)>;

// Opens the window, creates the view once, and runs the GUI loop on this thread
// until a close request is not withdrawn. A pass runs when asked for, also
// while the window is hidden (it then draws nothing). Returns the creation's
// error, or the shell's own when the window cannot be opened.
common::Status run_shell(const WindowOptions& options, const CreateView& create);

}  // namespace platform
