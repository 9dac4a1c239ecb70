// lumora-test-file-manager <log>: a file manager on the session bus that only records what it is
// asked to show (org.freedesktop.FileManager1), one URI a line, for the window tests.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

std::string log_path;
GMainLoop* main_loop = nullptr;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  GVariantIter* uris = nullptr;
  const char* startup = nullptr;
  g_variant_get(parameters, "(as&s)", &uris, &startup);
  if (FILE* log = std::fopen(log_path.c_str(), "a")) {
    const char* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) std::fprintf(log, "%s %s\n", method, uri);
    std::fclose(log);
  }
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  log_path = argv[1];
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, &error);
  if (!node) return 1;
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  main_loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection* bus, const char*, gpointer data) {
        g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                          static_cast<GDBusNodeInfo*>(data)->interfaces[0], &vtable,
                                          nullptr, nullptr, nullptr);
      },
      // Registered and named: the test may go on.
      +[](GDBusConnection*, const char*, gpointer) { std::puts("ready"), std::fflush(stdout); },
      // Another owner, or no bus: nothing to record.
      +[](GDBusConnection*, const char*, gpointer) { g_main_loop_quit(main_loop); }, node, nullptr);
  g_main_loop_run(main_loop);
  return 1;
}
