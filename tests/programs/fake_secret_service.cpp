// A Secret Service that owns "org.freedesktop.secrets" on the session bus and
// either never answers a call ("fake_secret_service silent") or refuses every
// call with an error ("fake_secret_service refusing"). Prints "ready" once it
// owns the name and runs until its bus ends.

#include <gio/gio.h>

#include <cstdio>
#include <string_view>

namespace {

struct Mode {
  bool refusing = false;
};

// Sees every message before GDBus does: calls are swallowed or refused here,
// so none of them ever reaches a handler that could answer it.
GDBusMessage* intercept(GDBusConnection* bus, GDBusMessage* message, gboolean incoming,
                        gpointer mode) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return message;
  }
  if (static_cast<const Mode*>(mode)->refusing) {
    GDBusMessage* refusal =
        g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.Failed", "refused");
    g_dbus_connection_send_message(bus, refusal, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(refusal);
  }
  g_object_unref(message);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string_view name = argv[1];
  if (name != "silent" && name != "refusing") return 2;
  Mode mode{name == "refusing"};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 1;
  g_dbus_connection_add_filter(bus, &intercept, &mode, nullptr);
  constexpr guint32 do_not_queue = 4;
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", do_not_queue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (owned == nullptr) return 1;
  guint32 answer = 0;
  g_variant_get(owned, "(u)", &answer);
  g_variant_unref(owned);
  constexpr guint32 primary_owner = 1;
  if (answer != primary_owner) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);  // the process ends when the bus closes
  return 0;
}
