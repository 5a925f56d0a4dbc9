// The GTK window shell: a GtkWindow holding a GtkGLArea that Dear ImGui's
// OpenGL 3 renderer draws into. Passes are driven by one GLib source whose
// ready time any thread may move forward; while the window is hidden the
// source runs the logic pass itself and nothing is drawn. ImGui shows the
// effect of an input one pass after it saw it, so a drawn pass that had
// input, whose frame differs from the one before, or that kept a window just
// opened hidden while it measured itself, asks for another: the window
// settles on a frame that shows its state.

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_opengl3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/display_scale.hpp"
#include "platform/glib_owner.hpp"
#include "platform/gtk_input.hpp"
#include "platform/keyboard_nav.hpp"
#include "platform/gtk_owner.hpp"
#include "platform/gtk_web_view.hpp"
#include "platform/shell.hpp"

namespace platform {

namespace {

// The one GLib source of passes. request() may come from any thread, also
// after detach(), when it does nothing.
class PassTimer final : public RepaintTarget {
 public:
  PassTimer(void (*on_due)(void*), void* data) : on_due_(on_due), data_(data) {
    // The table is static because GLib keeps a pointer to it. With no prepare or check function,
    // the source becomes ready only through its ready time, which starts unset, so nothing fires
    // before the first request().
    static GSourceFuncs funcs = {nullptr, nullptr, dispatch, nullptr, nullptr, nullptr};
    source_.reset(g_source_new(&funcs, sizeof(GSource)));
    g_source_set_callback(source_.get(), due, this, nullptr);
    g_source_attach(source_.get(), nullptr);
  }
  PassTimer(const PassTimer&) = delete;
  PassTimer& operator=(const PassTimer&) = delete;
  ~PassTimer() override { detach(); }

  // Requests merge into one pending wake-up and the earliest wins. With a pass due at 1500 ms, a
  // request at 1100 ms with a delay of 100 moves it to 1200; one with a delay of 900 would mean
  // 2000 and changes nothing.
  void request(std::chrono::milliseconds delay) override {
    std::lock_guard lock(mutex_);
    if (!source_) return;
    // Ready times are in microseconds on the monotonic clock. A negative delay counts as zero,
    // which means due at once.
    const gint64 at = g_get_monotonic_time() + std::max<gint64>(0, delay.count()) * 1000;
    // A negative ready time means no pass is pending, so any new time is taken.
    const gint64 current = g_source_get_ready_time(source_.get());
    if (current < 0 || at < current) g_source_set_ready_time(source_.get(), at);
  }

  // Takes the same lock as request(), so another thread either finishes with the source first or
  // finds it empty and returns.
  void detach() {
    std::lock_guard lock(mutex_);
    source_.reset();
  }

 private:
  static gboolean dispatch(GSource*, GSourceFunc callback, gpointer data) {
    return callback(data);
  }
  // Clears the ready time before calling out, so a request made during the pass stays pending
  // instead of being wiped afterwards. The lock is released first because the callback may itself
  // end in request(), and this mutex cannot be locked twice by one thread.
  static gboolean due(gpointer self) {
    auto* timer = static_cast<PassTimer*>(self);
    {
      std::lock_guard lock(timer->mutex_);
      if (timer->source_) g_source_set_ready_time(timer->source_.get(), -1);
    }
    timer->on_due_(timer->data_);
    // Keeps the source attached; it sleeps until the next request() sets a ready time.
    return G_SOURCE_CONTINUE;
  }

  std::mutex mutex_;
  SourceOwner source_;
  void (*on_due_)(void*);
  void* data_;
};

// Returns a new reference the caller must drop, or null when the pixels are not exactly four bytes
// each: a 16 by 16 image needs 1024 bytes.
GdkPixbuf* pixbuf_of(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return nullptr;
  }
  // g_bytes_new copies the pixels, and the pixbuf takes its own reference to the copy, so the
  // result does not depend on the image staying alive.
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// A digest of what a frame draws, to tell whether it changed.
std::size_t frame_digest(const ImDrawData* data) {
  std::size_t digest = 0;
  const auto mix = [&](const void* bytes, std::size_t size) {
    const std::string_view view(static_cast<const char*>(bytes), size);
    digest = digest * 1'000'003u ^ std::hash<std::string_view>{}(view);
  };
  if (data == nullptr) return digest;
  for (int i = 0; i < data->CmdListsCount; ++i) {
    const ImDrawList* list = data->CmdLists[i];
    mix(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.size_in_bytes()));
    mix(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.size_in_bytes()));
    for (const ImDrawCmd& command : list->CmdBuffer) {
      mix(&command.ClipRect, sizeof command.ClipRect);
      mix(&command.TextureId, sizeof command.TextureId);
      mix(&command.ElemCount, sizeof command.ElemCount);
    }
  }
  return digest;
}

// True when a window of this pass was kept hidden while it measured itself
// (a list or popup that has just opened): only the next pass shows it.
bool window_measuring() {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return false;
  for (const ImGuiWindow* window : context->Windows) {
    if (window->Active && window->Hidden) return true;
  }
  return false;
}

class GtkShell final : public Shell {
 public:
  explicit GtkShell(const WindowOptions& options) : options_(options) {}
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;
  ~GtkShell() override { close(); }

  common::Status open();
  common::Status run(const CreateView& create);

  void send(WindowCommand command) override;
  Repaint repaint() override { return Repaint(timer_); }
  common::Result<Texture> load_texture(std::string_view name, const RgbaImage& image) override;
  ImVec2 inner_size() const override {
    return {static_cast<float>(gtk_widget_get_allocated_width(area_)) / scale_.logical,
            static_cast<float>(gtk_widget_get_allocated_height(area_)) / scale_.logical};
  }
  bool close_requested() const override { return close_requested_; }
  WebViewHost* web_views() override { return web_views_.get(); }

 private:
  static void on_due(void* self);
  static void on_input(void* self);
  static gboolean on_render(GtkGLArea*, GdkGLContext*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_commands(gpointer self);

  void pass(bool draw);
  void follow_scale();
  void settle();
  void apply(WindowCommand command);
  void close();

  WindowOptions options_;
  DisplayScale scale_;  // the one the font atlas was built for
  std::size_t last_frame_ = 0;
  WidgetOwner window_;
  // Borrowed: the window's widget tree keeps it alive, and close() sets it to null once the window
  // is let go.
  GtkWidget* area_ = nullptr;  // the window's child of a child
  std::unique_ptr<WebViewHost> web_views_;  // pages over the area, in an overlay
  ImGuiContext* imgui_ = nullptr;
  // True only after the renderer started, so that close() after a failed open() does not shut down
  // what never ran.
  bool renderer_ = false;
  GtkInput input_;
  std::shared_ptr<PassTimer> timer_;
  std::unique_ptr<View> view_;
  std::vector<GLuint> textures_;
  std::vector<WindowCommand> commands_;
  // Id of the pending idle source that applies commands_, or 0 when none is scheduled; this keeps
  // it to one at a time.
  guint commands_source_ = 0;
  bool close_requested_ = false;
  // Set by send(cancel_close) and meaningful only within one pass, which clears it at its start
  // and reads it at its end.
  bool close_cancelled_ = false;
  bool in_pass_ = false;
  bool ended_ = false;
};

common::Status GtkShell::open() {
  // The program name becomes the window's class, so it is set before GTK starts.
  g_set_prgname(options_.title.c_str());
  g_set_application_name(options_.title.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return common::fail("Не удалось открыть окно: нет дисплея");

  window_ = own_widget(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  scale_ = display_scale(gtk_widget_get_scale_factor(window_.get()),
                         gdk_screen_get_resolution(gtk_widget_get_screen(window_.get())));
  const auto pixels = [&](int points) {
    return static_cast<int>(std::lround(static_cast<float>(points) * scale_.logical));
  };
  gtk_window_set_title(GTK_WINDOW(window_.get()), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_.get()), pixels(options_.width),
                              pixels(options_.height));
  {
    g_autoptr(GdkPixbuf) icon = pixbuf_of(options_.icon);
    if (icon != nullptr) gtk_window_set_icon(GTK_WINDOW(window_.get()), icon);
  }
  area_ = gtk_gl_area_new();
  gtk_gl_area_set_required_version(GTK_GL_AREA(area_), 3, 2);
  gtk_gl_area_set_has_alpha(GTK_GL_AREA(area_), FALSE);
  gtk_widget_set_size_request(area_, pixels(options_.min_width), pixels(options_.min_height));
  gtk_widget_set_can_focus(area_, TRUE);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), area_);
  gtk_container_add(GTK_CONTAINER(window_.get()), overlay);
  gtk_widget_show(area_);
  gtk_widget_show(overlay);
  web_views_ = gtk_web_view_host(overlay, scale_.logical, options_.page_network);

  // The GL context must exist before the view loads its textures, also for a hidden start.
  gtk_widget_realize(area_);
  gtk_gl_area_make_current(GTK_GL_AREA(area_));
  if (gtk_gl_area_get_error(GTK_GL_AREA(area_)) != nullptr) {
    return common::fail("Не удалось открыть окно: OpenGL недоступен");
  }

  IMGUI_CHECKVERSION();
  imgui_ = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no GUI state is stored between runs
  io.LogFilename = nullptr;
  // A pass runs only when asked for: a blinking caret would need passes on a
  // timer to blink, or stop half-way, so the caret stays shown.
  io.ConfigInputTextCursorBlink = false;
  if (auto fonts = add_fonts(options_.fonts, scale_.framebuffer()); !fonts) return fonts;
  if (!ImGui_ImplOpenGL3_Init("#version 150")) {
    return common::fail("Не удалось открыть окно: OpenGL недоступен");
  }
  renderer_ = true;

  input_.attach(window_.get(), area_, scale_.logical, on_input, this);
  timer_ = std::make_shared<PassTimer>(on_due, this);
  g_signal_connect(area_, "render", G_CALLBACK(on_render), this);
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  return {};
}

// Needs a successful open(), since creating the view may already load textures. It blocks in the
// main loop until a pass accepts a close, then tears everything down.
common::Status GtkShell::run(const CreateView& create) {
  auto view = create(*this);
  if (!view) return std::unexpected(view.error());
  view_ = std::move(*view);
  if (options_.visible) gtk_widget_show(window_.get());
  timer_->request(std::chrono::milliseconds(0));
  gtk_main();
  close();
  return {};
}

// cancel_close takes effect immediately because the running pass checks it right after the view
// returns. Other commands are queued, so windows are never shown, hidden or raised in the middle
// of an ImGui frame.
void GtkShell::send(WindowCommand command) {
  if (command == WindowCommand::cancel_close) {
    close_cancelled_ = true;
    return;
  }
  commands_.push_back(command);
  // During a pass only the queue grows; pass() schedules the idle source itself when it is done.
  if (!in_pass_ && commands_source_ == 0) commands_source_ = g_idle_add(on_commands, this);
}

common::Result<Texture> GtkShell::load_texture(std::string_view, const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return common::fail("Не удалось загрузить изображение");
  }
  // The call may come outside a render signal, when another GL context or none is current.
  gtk_gl_area_make_current(GTK_GL_AREA(area_));
  if (gtk_gl_area_get_error(GTK_GL_AREA(area_)) != nullptr) {
    return common::fail("Не удалось загрузить изображение");
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  if (texture == 0) return common::fail("Не удалось загрузить изображение");
  // Recorded before the upload, so a texture whose upload fails is still deleted in close().
  textures_.push_back(texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, image.pixels.data());
  if (glGetError() != GL_NO_ERROR) return common::fail("Не удалось загрузить изображение");
  return Texture{reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)), image.width,
                 image.height};
}

void GtkShell::on_due(void* self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->ended_) return;
  // A shown window draws on its next frame; a hidden or minimized one never
  // does, so the logic runs here without drawing.
  GdkWindow* surface = gtk_widget_get_window(shell->window_.get());
  const bool drawn = gtk_widget_get_mapped(shell->area_) && surface != nullptr &&
                     gdk_window_is_viewable(surface) &&
                     (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) == 0;
  if (drawn) {
    // This only marks the area for redrawing; GTK later emits the render signal, and on_render()
    // runs the pass.
    gtk_widget_queue_draw(shell->area_);
  } else {
    shell->pass(false);
  }
}

void GtkShell::on_input(void* self) {
  static_cast<GtkShell*>(self)->timer_->request(std::chrono::milliseconds(0));
}

gboolean GtkShell::on_render(GtkGLArea*, GdkGLContext*, gpointer self) {
  static_cast<GtkShell*>(self)->pass(true);
  return TRUE;
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->close_requested_ = true;
  shell->timer_->request(std::chrono::milliseconds(0));
  return TRUE;  // the pass decides whether the window closes
}

gboolean GtkShell::on_commands(gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // The id is cleared and the queue moved out before anything is applied, so a send() arriving
  // meanwhile can schedule a new source without disturbing the loop.
  shell->commands_source_ = 0;
  auto commands = std::move(shell->commands_);
  shell->commands_.clear();
  for (WindowCommand command : commands) shell->apply(command);
  return G_SOURCE_REMOVE;
}

void GtkShell::pass(bool draw) {
  if (ended_ || in_pass_) return;
  in_pass_ = true;
  const bool closing = close_requested_;
  close_cancelled_ = false;
  input_.new_frame();
  if (draw) {
    follow_scale();
    ImGui_ImplOpenGL3_NewFrame();
  }
  ImGui::NewFrame();
  navigate_every_item();
  view_->update(*this);
  view_->ui(*this);
  ImGui::Render();
  if (draw) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    glViewport(0, 0, static_cast<GLsizei>(size.x * scale.x), static_cast<GLsizei>(size.y * scale.y));
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    settle();
  }
  input_.end_frame();
  in_pass_ = false;

  if (closing) {
    close_requested_ = false;
    if (!close_cancelled_) {
      ended_ = true;
      gtk_main_quit();
      return;
    }
  }
  if (!commands_.empty() && commands_source_ == 0) commands_source_ = g_idle_add(on_commands, this);
}

// The window moved to a screen of another scale factor: the text is
// rasterised again for it (the GL context is current while drawing).
void GtkShell::follow_scale() {
  const DisplayScale now{scale_.logical, gtk_widget_get_scale_factor(area_)};
  if (now == scale_) return;
  // The faces loaded once already; should they not load again, the old scale stays.
  if (!add_fonts(options_.fonts, now.framebuffer())) {
    (void)add_fonts(options_.fonts, scale_.framebuffer());
  } else {
    scale_ = now;
  }
  ImGui_ImplOpenGL3_DestroyDeviceObjects();  // made again, with the new atlas, by NewFrame
}

void GtkShell::settle() {
  const std::size_t frame = frame_digest(ImGui::GetDrawData());
  if (input_.had_input() || frame != last_frame_ || window_measuring()) {
    timer_->request(std::chrono::milliseconds(0));
  }
  last_frame_ = frame;
}

void GtkShell::apply(WindowCommand command) {
  switch (command) {
    case WindowCommand::visible:
      gtk_widget_show(window_.get());
      break;
    case WindowCommand::not_visible:
      gtk_widget_hide(window_.get());
      break;
    case WindowCommand::not_minimized:
      gtk_window_deiconify(GTK_WINDOW(window_.get()));
      break;
    case WindowCommand::focus:
      gtk_window_present(GTK_WINDOW(window_.get()));
      break;
    case WindowCommand::close:
      // Follows the same route as the window's close button: the next pass sees the request and
      // the view may still cancel it.
      close_requested_ = true;
      break;
    // send() handles this one itself and never queues it.
    case WindowCommand::cancel_close:
      break;
  }
  timer_->request(std::chrono::milliseconds(0));
}

// Each piece goes before what it leans on: no pass runs any more; the GL
// context is current while the view, the textures and the renderer go; the
// pages leave before the overlay they sit in, and the input's handlers before
// the widgets they are connected to; the window, holding all widgets, goes last.
void GtkShell::close() {
  ended_ = true;
  if (timer_) timer_->detach();
  // The idle callback holds a bare pointer to this shell, so it must not stay scheduled.
  if (commands_source_ != 0) g_source_remove(commands_source_);
  commands_source_ = 0;
  // After a failed open() the area may be missing or have no GL context yet.
  if (area_ != nullptr && gtk_widget_get_realized(area_)) {
    gtk_gl_area_make_current(GTK_GL_AREA(area_));
  }
  view_.reset();  // closes its pages while the overlay still exists
  web_views_.reset();
  if (!textures_.empty()) glDeleteTextures(static_cast<GLsizei>(textures_.size()), textures_.data());
  textures_.clear();
  if (renderer_) ImGui_ImplOpenGL3_Shutdown();
  renderer_ = false;
  if (imgui_ != nullptr) ImGui::DestroyContext(imgui_);
  imgui_ = nullptr;
  input_.detach();  // its handlers are on the window and the area
  window_.reset();
  area_ = nullptr;
}

}  // namespace

common::Status run_shell(const WindowOptions& options, const CreateView& create) {
  GtkShell shell(options);
  // An early return destroys the shell, whose destructor cleans up a half-finished open().
  if (auto opened = shell.open(); !opened) return opened;
  return shell.run(create);
}

}  // namespace platform
