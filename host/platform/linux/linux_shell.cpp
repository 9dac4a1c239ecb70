#include "platform/linux/linux_shell.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>

#include "core/host.hpp"
#include "platform/linux/g_handle.hpp"

namespace lumora::host {

namespace embedded {
const EmbeddedTree& resources();
}

namespace {

// The application icon compiled in from host/resources, for the window and the task bar.
GObjectPtr<GdkPixbuf> application_icon() {
  for (const auto& file : embedded::resources().files) {
    if (file.path != "lumora.png") continue;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return {};
    // The loader decodes the whole image from memory. Closing it matters as much as writing, since
    // a truncated image is reported only then. Either failure leaves the window without this icon.
    if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(file.data.data()),
                                 file.data.size(), nullptr) ||
        !gdk_pixbuf_loader_close(loader.get(), nullptr))
      return {};
    GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
    // The extra reference keeps the image alive when the loader's handle is destroyed on return.
    return GObjectPtr<GdkPixbuf>(icon ? GDK_PIXBUF(g_object_ref(icon)) : nullptr);
  }
  return {};
}

gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // Removing the source makes GLib call delete_task, so the task runs once and its captures are
  // freed on the UI thread.
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

GdkWindowEdge gdk_edge(Edge edge) {
  switch (edge) {
    case Edge::top:
      return GDK_WINDOW_EDGE_NORTH;
    case Edge::bottom:
      return GDK_WINDOW_EDGE_SOUTH;
    case Edge::left:
      return GDK_WINDOW_EDGE_WEST;
    case Edge::right:
      return GDK_WINDOW_EDGE_EAST;
    case Edge::top_left:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case Edge::top_right:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case Edge::bottom_left:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case Edge::bottom_right:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  // Reached only by a value outside the enumerators; it also gives the compiler a return on that
  // path.
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

struct Pointer {
  int x = 0, y = 0;  // root coordinates, where a system move or resize starts
  bool primary_held = false;
};

Pointer pointer_state(GtkWidget* widget) {
  GdkDevice* device =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
  Pointer pointer;
  gdk_device_get_position(device, nullptr, &pointer.x, &pointer.y);
  GdkModifierType mask{};
  // A widget that is not realised has no GdkWindow. The mask then stays zero and the button counts
  // as up, so no drag is started.
  if (GdkWindow* window = gtk_widget_get_window(widget))
    gdk_device_get_state(device, window, nullptr, &mask);
  pointer.primary_held = mask & GDK_BUTTON1_MASK;
  return pointer;
}

GdkWindowState window_state(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  // Before the window is realised there is no state to read, so no flag is set.
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

}  // namespace

// Returns an error text on failure and nullopt on success. The window is built first because the
// view's title handler is given it as data. It is not shown here, so size, icon and background are
// settled before it first appears.
std::optional<std::string> LinuxShell::create_window(const Settings& settings) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), std::string(settings.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), settings.width, settings.height);
  GdkGeometry hints{};
  hints.min_width = settings.min_width;
  hints.min_height = settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(GTK_WINDOW(window_), !settings.frameless);
  if (auto icon = application_icon()) {
    // Popups and any later window of the program take the same icon.
    gtk_window_set_default_icon(icon.get());
    gtk_window_set_icon(GTK_WINDOW(window_), icon.get());
  }
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);

  // See-through only where a compositor can blend it; otherwise an opaque background.
  GdkScreen* screen = gtk_widget_get_screen(window_);
  bool transparent = settings.window_is_translucent && gdk_screen_is_composited(screen) &&
                     gdk_screen_get_rgba_visual(screen);
  // The visual has to be chosen before the window is realised, as a realised window keeps the one
  // it has. App-paintable stops GTK from drawing its theme background over the transparency.
  if (transparent) {
    gtk_widget_set_visual(window_, gdk_screen_get_rgba_visual(screen));
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  // On an error the window already exists and window_ stays set, so a later error_box can still
  // use it as its parent.
  if (auto error = create_web_view()) return error;
  // Where the page paints nothing the desktop shows through, when the view may be see-through.
  bool see_through = transparent && settings.webview_is_transparent;
  // Channels from 0 to 255 become GDK's 0 to 1, so 51 gives 0.2. Alpha is forced to 1 unless both
  // the window and the view may be see-through.
  GdkRGBA background{settings.background.r / 255.0, settings.background.g / 255.0,
                     settings.background.b / 255.0,
                     see_through ? settings.background.a / 255.0 : 1.0};
  webkit_web_view_set_background_color(view_, &background);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  // TRUE stops GTK from destroying the window by itself. The host hears the request and the window
  // stays until close_window is called.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) {
                     static_cast<LinuxShell*>(self)->events().close_requested();
                     return TRUE;
                   }),
                   this);
  return std::nullopt;
}

void LinuxShell::centre_window() {
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
}

void LinuxShell::navigate(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void LinuxShell::load_completed() {
  // The host is told before the loop is asked to quit, so its completion work has run by the time
  // run_loop returns.
  events().navigation_completed();
  if (options_.quit_after_first_load) quit_loop();
}

void LinuxShell::show_window(bool minimised) {
  // Iconifying before the first show asks for the window to appear minimised at once, instead of
  // flashing up at full size.
  if (minimised) gtk_window_iconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
}

void LinuxShell::hide_window() { gtk_widget_hide(window_); }

void LinuxShell::focus_window() {
  gtk_window_present(GTK_WINDOW(window_));
  // Presenting raises the window, but typing reaches the page only when the view itself has
  // keyboard focus.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void LinuxShell::hide_view() { gtk_widget_hide(GTK_WIDGET(view_)); }
void LinuxShell::show_view() { gtk_widget_show(GTK_WIDGET(view_)); }
void LinuxShell::minimise_window() { gtk_window_iconify(GTK_WINDOW(window_)); }
void LinuxShell::maximise_window() { gtk_window_maximize(GTK_WINDOW(window_)); }
void LinuxShell::restore_window() { gtk_window_unmaximize(GTK_WINDOW(window_)); }

bool LinuxShell::is_maximised() const {
  return window_ && gtk_window_is_maximized(GTK_WINDOW(window_));
}

bool LinuxShell::is_fullscreen() const {
  return window_ && (window_state(window_) & GDK_WINDOW_STATE_FULLSCREEN);
}

void LinuxShell::close_window() {
  // Destroying the window destroys the view inside it as well, so both pointers are cleared
  // together. A second call does nothing.
  if (window_) gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
}

// A page message can arrive after the button went up. A move or resize started then would
// leave the window manager waiting for a release that has already happened, and the next
// click (the second half of a double-click) would end that move instead of reaching the page.
void LinuxShell::start_move() {
  Pointer pointer = pointer_state(window_);
  if (!pointer.primary_held) return;
  // Button 1 is the primary button that was just found held. The window manager takes over the
  // drag from here, starting at the pointer's root coordinates.
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, pointer.x, pointer.y,
                             gtk_get_current_event_time());
}

void LinuxShell::start_resize(Edge edge) {
  Pointer pointer = pointer_state(window_);
  if (!pointer.primary_held) return;
  gtk_window_begin_resize_drag(GTK_WINDOW(window_), gdk_edge(edge), 1, pointer.x, pointer.y,
                               gtk_get_current_event_time());
}

void LinuxShell::execute_script(const std::string& script) {
  // Host answers are for the app's own page only, never a page of another origin.
  if (!view_ || !is_app_page(view_)) return;
  // A length of -1 means the text ends at its null byte. Without a callback the script's result
  // and its errors are ignored.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

bool LinuxShell::is_app_page(WebKitWebView* view) const {
  const char* uri = webkit_web_view_get_uri(view);
  return uri && kLinuxAppOrigin.contains(uri);
}

// GLib's source list is thread-safe, so a worker may call this. The heap copy keeps the task alive
// until the loop reaches it. Default priority keeps tasks from waiting behind redraws, and tasks
// of equal priority run in the order posted.
void LinuxShell::post_to_ui(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                  delete_task);
}

void LinuxShell::install_signal_hook(std::function<void()> hook) {
  signal_hook_ = std::move(hook);
  // GLib calls this from the main loop and not inside the signal handler, so the hook may
  // allocate, lock and use GTK. Continuing keeps the source, so a second Ctrl+C calls the hook
  // again.
  auto on_signal = +[](gpointer self) -> gboolean {
    static_cast<LinuxShell*>(self)->signal_hook_();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, on_signal, this);
  g_unix_signal_add(SIGTERM, on_signal, this);
}

void LinuxShell::run_loop() { gtk_main(); }
void LinuxShell::quit_loop() { gtk_main_quit(); }

void LinuxShell::exit_now(int status) {
  // _exit skips destructors, atexit handlers and stdio flushing, so buffered output would be lost
  // without this.
  std::fflush(nullptr);
  _exit(status);
}

void LinuxShell::error_box(const std::string& title, const std::string& text) {
  // The text goes in as an argument to "%s", so a percent sign in it is not read as a format.
  // gtk_dialog_run spins a nested loop, so other events and posted tasks can run before it
  // returns.
  GtkWidget* dialog =
      gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL,
                             GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

bool LinuxShell::open_with_default_handler(const std::string& url) {
  GErrorPtr error;
  return g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out());
}

// The pointers borrow from argv, which outlives the call, and the null ends the list. Without a
// search-path flag the first entry must be a path, as the fallback browsers are. Success means the
// program started, not that it went on to work.
bool LinuxShell::spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GErrorPtr error;
  return g_spawn_async(nullptr, args.data(), nullptr,
                       GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, error.out());
}

int run_linux_host(const EmbeddedTree& assets, LinuxOptions options, LogSink log) {
  if (!gtk_init_check(nullptr, nullptr)) {
    log("Error: cannot open a display");
    return 1;
  }
  // This process runs no script: its engine only turns the page's messages into strings.
  // Without the JIT the engine starts smaller (about 1 MiB less); the page's own engine, in the
  // web process, keeps its JIT.
  jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
  LinuxShell shell(options, log);
  Host host(shell, assets, log);
  return host.run();
}

}  // namespace lumora::host
