// A StatusNotifierWatcher of the tests' own on the session bus:
//
//   sni_watcher LOG_FILE
//
// Owns org.kde.StatusNotifierWatcher, accepts every RegisterStatusNotifierItem
// and appends "SENDER SERVICE" to LOG_FILE for each. Prints "ready" once the
// name is owned; runs until killed. Exit status 1 when the name is taken.

#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// GDBus checks calls against this description, so call sees just these two methods with one string
// each, and property just these three names.
constexpr const char* introspection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

std::string log_file;
// Global so that lost can stop the loop main is running.
GMainLoop* loop = nullptr;

void call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // Opened and closed for each registration, so the line is in the file before the sender gets
    // its reply.
    if (FILE* out = std::fopen(log_file.c_str(), "a")) {
      std::fprintf(out, "%s %s\n", sender, service);
      std::fclose(out);
    }
  }
  // Neither method declares a result, so an empty reply fits both; a host registration is accepted
  // without being logged.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                   GError**, gpointer) {
  const std::string key = name;
  if (key == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (key == "ProtocolVersion") return g_variant_new_int32(0);
  // What is left is the list of items, which stays empty even after registrations; those show up
  // in the log file alone.
  return g_variant_new_strv(nullptr, 0);
}

// Runs once the bus connection exists and before the name is requested, so the object is already
// in place when owned prints "ready".
void acquired(GDBusConnection* bus, const gchar*, gpointer node) {
  static const GDBusInterfaceVTable vtable = {call, property, nullptr, {}};
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher",
                                    static_cast<GDBusNodeInfo*>(node)->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
}

void owned(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  // Into a pipe or a file the line would otherwise wait in the buffer while the loop runs.
  std::fflush(stdout);
}

// Also called when the bus cannot be reached; quitting the loop lets main return 1.
void lost(GDBusConnection*, const gchar*, gpointer) { g_main_loop_quit(loop); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  log_file = argv[1];
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                 acquired, owned, lost, node, nullptr);
  g_main_loop_run(loop);
  return 1;
}
