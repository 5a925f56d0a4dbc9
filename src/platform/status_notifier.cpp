// The tray on Linux: a StatusNotifierItem object of our own on the session
// bus, registered with org.kde.StatusNotifierWatcher, whose menu libdbusmenu
// serves. No watcher on the bus means the desktop shows no tray.

#include <gio/gio.h>
#include <optional>

#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <memory>

#include "platform/glib_owner.hpp"
#include "platform/status_item.hpp"

namespace platform {

namespace {

// Puts an icon with a menu on the desktop panel over D-Bus. Creating an item connects to the
// session bus, publishes the item object, builds the menu and only then announces the connection
// to the watcher, so a panel told about the item can find both. After that the panel pulls:
// changing the icon or tooltip stores the value and emits a signal without data, and the panel's
// next property read is answered from the stored spec. A menu click returns as an index into the
// same spec, whose identifier goes to the owner's callback.
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
// Bounds the synchronous registration call, which blocks the creating thread while it waits.
constexpr int watcher_timeout_ms = 3000;

// GDBus passes on only the calls and property reads declared here, with these types. A property
// added here needs a branch in property() that returns the same type, and the other way round.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The protocol's pixmap: ARGB32 in network byte order, one image.
GVariant* pixmap_of(const RgbaImage& icon) {
  std::vector<std::uint8_t> argb(icon.pixels.size());
  // Moves alpha from last to first: the RGBA bytes 10 20 30 FF become FF 10 20 30. The bound i + 3
  // keeps an incomplete trailing pixel from being read past the end.
  for (std::size_t i = 0; i + 3 < icon.pixels.size(); i += 4) {
    argb[i] = icon.pixels[i + 3];
    argb[i + 1] = icon.pixels[i];
    argb[i + 2] = icon.pixels[i + 1];
    argb[i + 3] = icon.pixels[i + 2];
  }
  // The array is copied into the variant, so argb may go when the function returns. The variant is
  // floating, and the builder takes it over through the @ay below.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&builder, "(ii@ay)", icon.width, icon.height, bytes);
  return g_variant_builder_end(&builder);
}

// The constructor only stores its arguments; nothing is on the bus until open() runs. The
// destructor also copes with an open() that stopped halfway.
class StatusNotifierItem final : public StatusItem {
 public:
  StatusNotifierItem(ObjectOwner<GDBusConnection> bus, const StatusItemSpec& spec,
                     MenuActivated on_menu)
      : bus_(std::move(bus)), spec_(spec), on_menu_(std::move(on_menu)) {}
  // The bus registration and every activation hold this object's address, so it must neither be
  // copied nor moved; declaring these also suppresses the implicit moves.
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;
  ~StatusNotifierItem() override;

  // Nothing when the item and its menu are on the bus; else what failed.
  std::optional<StatusItemFailure> open();

  void set_icon(const RgbaImage& icon) override {
    // Stored before the signal, since the signal carries no pixels and a host that reacts to it
    // reads IconPixmap from spec_.
    spec_.icon = icon;
    emit("NewIcon");
  }
  void set_tooltip(const std::string& tooltip) override {
    spec_.tooltip = tooltip;
    emit("NewToolTip");
  }
  void set_item(std::size_t index, const std::string& text, bool enabled) override {
    // An index past the menu is ignored. The change goes straight to the dbusmenu item; spec_.menu
    // keeps its first text, of which only the identifier is read after the menu is built.
    if (index >= items_.size()) return;
    dbusmenu_menuitem_property_set(items_[index], DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
    dbusmenu_menuitem_property_set_bool(items_[index], DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
  }

 private:
  // The user data of one menu item's signal handler: which object to call and which entry of
  // spec_.menu was chosen.
  struct Activation {
    StatusNotifierItem* item;
    std::size_t index;
  };

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* name, GError**, gpointer self);
  static void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar*, GVariant*, GDBusMethodInvocation* invocation, gpointer);
  static void on_activated(DbusmenuMenuitem*, guint, gpointer activation);

  GVariant* property(std::string_view name) const;
  // A null destination broadcasts to every listener on the bus, and the null error pointer drops a
  // failed emission.
  void emit(const char* signal) {
    g_dbus_connection_emit_signal(bus_.get(), nullptr, item_path, item_interface, signal, nullptr,
                                  nullptr);
  }
  bool build_menu();
  bool register_with_watcher();

  ObjectOwner<GDBusConnection> bus_;
  StatusItemSpec spec_;
  MenuActivated on_menu_;
  GOwner<GDBusNodeInfo, g_dbus_node_info_unref> node_;
  // Zero while the object is not registered; GDBus never hands out zero for a successful
  // registration.
  guint registration_ = 0;
  ObjectOwner<DbusmenuMenuitem> root_;
  // Declared after root_, so it is destroyed first and the server lets go of the menu before this
  // object's reference to the root does.
  ObjectOwner<DbusmenuServer> server_;
  std::vector<DbusmenuMenuitem*> items_;  // owned by the root
  // Held by pointer so that each address given to a signal handler stays valid when the vector
  // grows.
  std::vector<std::unique_ptr<Activation>> activations_;
};

// The bus and the menu items can outlive the item (a call in flight holds
// references of its own), so nothing may call into it any more before its
// owners let go: the menu's handlers, whose activations die with it, and the
// bus object, whose calls come to `this`.
StatusNotifierItem::~StatusNotifierItem() {
  for (DbusmenuMenuitem* item : items_) {
    // Matches on the callback alone, so the handler is found without knowing which activation it
    // was connected with.
    g_signal_handlers_disconnect_matched(item, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_activated), nullptr);
  }
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_.get(), registration_);
}

// Each step's failure returns at once without undoing earlier steps; the caller drops the object
// and the destructor takes it off the bus again.
std::optional<StatusItemFailure> StatusNotifierItem::open() {
  node_.reset(g_dbus_node_info_new_for_xml(introspection, nullptr));
  if (!node_) return StatusItemFailure::item;
  static const GDBusInterfaceVTable vtable = {call_method, get_property, nullptr, {}};
  // `this` is passed as user data, which get_property casts back. No destroy notify is given,
  // because the item owns itself through its unique_ptr and not through the bus.
  registration_ = g_dbus_connection_register_object(bus_.get(), item_path, node_->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
  if (registration_ == 0) return StatusItemFailure::item;
  if (!build_menu()) return StatusItemFailure::menu;
  // Comes last because the watcher may tell panels at once, and they then ask for the item's
  // properties and the menu path.
  if (!register_with_watcher()) return StatusItemFailure::item;
  return std::nullopt;
}

bool StatusNotifierItem::build_menu() {
  root_.reset(dbusmenu_menuitem_new());
  for (std::size_t index = 0; index < spec_.menu.size(); ++index) {
    // Ours until the end of the pass; the root holds its own reference.
    const ObjectOwner<DbusmenuMenuitem> owned(dbusmenu_menuitem_new());
    DbusmenuMenuitem* item = owned.get();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                   spec_.menu[index].text.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED,
                                        spec_.menu[index].enabled);
    // The index is the position in spec_.menu. Items are appended in the same order, so items_[2],
    // spec_.menu[2] and the activation with index 2 belong together.
    activations_.push_back(std::make_unique<Activation>(Activation{this, index}));
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_activated),
                     activations_.back().get());
    if (dbusmenu_menuitem_child_append(root_.get(), item) == FALSE) return false;
    items_.push_back(item);
  }
  // The path must equal the one the Menu property reports, or the host looks for the menu where
  // none is served.
  server_.reset(dbusmenu_server_new(menu_path));
  dbusmenu_server_set_root(server_.get(), root_.get());
  return true;
}

bool StatusNotifierItem::register_with_watcher() {
  // The item registers under the connection's unique name and owns no well-known one. Given only a
  // bus name, hosts look for the item at the conventional path in item_path.
  const gchar* name = g_dbus_connection_get_unique_name(bus_.get());
  if (name == nullptr) return false;
  g_autoptr(GError) error = nullptr;
  // NO_AUTO_START keeps the call from launching a watcher. With none running, an error reply or a
  // timeout, the result is null and the item counts as not shown.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus_.get(), watcher_name, "/StatusNotifierWatcher", watcher_name, "RegisterStatusNotifierItem",
      g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, watcher_timeout_ms,
      nullptr, &error);
  return reply != nullptr;
}

// Returns a new floating variant that GDBus takes over, or null for an unknown name.
GVariant* StatusNotifierItem::property(std::string_view name) const {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(spec_.id.c_str());
  if (name == "Title") return g_variant_new_string(spec_.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "IconName") return g_variant_new_string("");
  if (name == "IconPixmap") return pixmap_of(spec_.icon);
  if (name == "ToolTip") {
    // An empty pixmap list. g_variant_new reads the builder through its pointer and ends it, so it
    // must not be ended or cleared here. The tooltip text goes into the title field.
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
    return g_variant_new("(sa(iiay)ss)", "", &none, spec_.tooltip.c_str(), "");
  }
  if (name == "Menu") return g_variant_new_object_path(menu_path);
  // Tells the host to open the menu on a click instead of calling Activate, which does nothing
  // here.
  if (name == "ItemIsMenu") return g_variant_new_boolean(TRUE);
  return nullptr;
}

GVariant* StatusNotifierItem::get_property(GDBusConnection*, const gchar*, const gchar*,
                                           const gchar*, const gchar* name, GError** error,
                                           gpointer self) {
  GVariant* value = static_cast<StatusNotifierItem*>(self)->property(name);
  // GDBus requires an error to be set whenever a getter returns null.
  if (value == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
  }
  return value;
}

// Clicks on the item itself do nothing beyond the menu the host opens.
void StatusNotifierItem::call_method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar*, GVariant*, GDBusMethodInvocation* invocation,
                                     gpointer) {
  // Every call needs a reply or the sender waits for its timeout; null sends an empty one. This
  // also consumes the invocation.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void StatusNotifierItem::on_activated(DbusmenuMenuitem*, guint, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  StatusNotifierItem& item = *activation->item;
  // The callback may be empty, in which case the click is dropped.
  if (item.on_menu_) item.on_menu_(item.spec_.menu[activation->index].identifier);
}

class StatusNotifierHost final : public StatusItemHost {
 public:
  std::expected<std::unique_ptr<StatusItem>, StatusItemFailure> create(
      const StatusItemSpec& spec, MenuActivated on_menu) override {
    // No session bus: no place for the item.
    ObjectOwner<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return std::unexpected(StatusItemFailure::item);
    auto item = std::make_unique<StatusNotifierItem>(std::move(bus), spec, std::move(on_menu));
    // On failure the item is destroyed on return, which unregisters whatever open() had published.
    if (auto failure = item->open()) return std::unexpected(*failure);
    return std::unique_ptr<StatusItem>(std::move(item));
  }
};

}  // namespace

// Touches no bus, so a missing session bus shows only when an item is created.
std::unique_ptr<StatusItemHost> make_status_notifier_host() {
  return std::make_unique<StatusNotifierHost>();
}

}  // namespace platform
