// The baseline of the first-screen benchmark: the least a WebKitGTK window needs to show a
// page. Shows a 1400 x 800 window at once, loads the URL in argv[1] and stays until killed.
// It paints the way Lumora's window would on this machine (the same compositing choice, the
// same LUMORA_GPU_COMPOSITING override), so that the two differ only in what they show.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/linux_shell.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  WebKitSettings* settings = webkit_settings_new();
  if (!lumora::host::web_view_gpu_compositing()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  GtkWidget* view = webkit_web_view_new_with_settings(settings);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
