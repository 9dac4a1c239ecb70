/*
 * Builds the main web view and its popups and connects them to the shell. create_web_view sets up
 * the context, the injected scripts and the settings before the view, since the view is
 * constructed from them. Page requests then reach serve_scheme, which answers from the host's
 * assets, and relayed page messages reach on_bridge_message. Two reports, the engine's and the
 * document's, meet in the shell's load gate to decide when a load is complete. Most callbacks get
 * the shell as raw user data, so it has to outlive the views and the context.
 */
#include <filesystem>
#include <string>

#include "platform/linux/g_handle.hpp"
#include "platform/linux/linux_shell.hpp"

namespace lumora::host {

// The link's target is the real file, so the name does not depend on how the program was invoked.
// If it cannot be read, GLib's program name is used, then a fixed one. The name picks the folder
// for website data and the downloads' data folder, so renaming the executable moves both.
std::string executable_name() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(g_get_prgname() ? g_get_prgname() : "lumora")
               : path.filename().string();
}

namespace {

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<LinuxShell*>(data);
  auto path = kLinuxAppOrigin.asset_path(webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  Request req;
  req.method = webkit_uri_scheme_request_get_http_method(request);
  req.path = std::move(*path);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // The callback has no captures, so the request travels as the user data pointer. Repeated
    // header names are kept as separate entries.
    soup_message_headers_foreach(
        headers,
        +[](const char* name, const char* value, gpointer out) {
          static_cast<Request*>(out)->headers.emplace_back(name, value);
        },
        &req);
  }

  // The asset server works from memory in microseconds, so it answers in place.
  Response response = shell->events().serve_asset(req);
  GObjectPtr<GInputStream> stream;
  // Two sources of bytes: an empty owned string means the body is used in place, without a copy.
  // An owned body is moved to the heap because WebKit may read the stream after this function has
  // returned.
  if (response.owned.empty()) {
    // Points into the asset server's immutable memory, which outlives the program's views.
    stream.reset(g_memory_input_stream_new_from_data(
        response.body.data(), static_cast<gssize>(response.body.size()), nullptr));
  } else {
    // The stream owns a copy of the body and frees it with itself.
    auto* copy = new std::string(std::move(response.owned));
    // The pointer is taken from the heap string after the move, since a short string keeps its
    // bytes inside the object and they change address when it moves.
    stream.reset(g_memory_input_stream_new_from_data(copy->data(),
                                                     static_cast<gssize>(copy->size()), nullptr));
    // Tying the string to the stream frees it when the last reference goes, whether WebKit reads
    // to the end or drops the request early.
    g_object_set_data_full(
        G_OBJECT(stream.get()), "lumora-body", copy,
        +[](gpointer p) { delete static_cast<std::string*>(p); });
  }
  GObjectPtr<WebKitURISchemeResponse> answer(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status),
                                        std::string(reason_phrase(response.status)).c_str());
  // Taken over by the response.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // WebKit takes the content type through its own setter, so it is left out of the general list.
    // The comparison is case-sensitive: "content-type" would be appended as an ordinary header.
    if (name == "Content-Type")
      webkit_uri_scheme_response_set_content_type(answer.get(), value.c_str());
    else
      soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<LinuxShell*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Other value types are dropped before any conversion, so an object is not turned into text such
  // as "[object Object]".
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  shell->events().page_message(text);
  // The copy is freed as soon as the host's handler returns, so the pointer is good only during
  // that call.
  g_free(text);
}

gboolean suppress_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                               gpointer) {
  // TRUE tells WebKit not to show its own menu.
  return TRUE;
}

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  // The app's own pages get what they ask for; other origins keep the default handling.
  if (!static_cast<LinuxShell*>(data)->is_app_page(view)) return FALSE;
  webkit_permission_request_allow(request);
  return TRUE;
}

// Applies the same rules to the main view and to popups. The create handler calls create_popup,
// which comes back here, so a popup opened by a popup is covered too.
void connect_view_policy(WebKitWebView* view, LinuxShell& shell) {
  g_signal_connect(view, "context-menu", G_CALLBACK(suppress_context_menu), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), &shell);
  g_signal_connect(view, "create",
                   G_CALLBACK(+[](WebKitWebView* parent, WebKitNavigationAction*, gpointer data) {
                     return GTK_WIDGET(create_popup(parent, *static_cast<LinuxShell*>(data)));
                   }),
                   &shell);
}

}  // namespace

bool web_view_gpu_compositing() {
  // A DRM render node is what a GPU's OpenGL driver renders through.
  bool has_gpu_device = false;
  std::error_code error;
  // With the error code, a missing or unreadable directory gives an empty loop instead of an
  // exception, and the machine counts as having no GPU device.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    // Matches at position 0 only: "renderD128" counts, while "card0" does not, as a card node may
    // exist for display output alone.
    if (entry.path().filename().string().rfind("renderD", 0) == 0) {
      has_gpu_device = true;
      break;
    }
  }
  const char* setting = g_getenv(std::string(kGpuCompositingVariable).c_str());
  // Null becomes nullopt, which leaves the choice to the device check; building a string_view from
  // null would be undefined.
  return gpu_compositing(setting ? std::optional<std::string_view>(setting) : std::nullopt,
                         has_gpu_device);
}

WebKitWebsiteDataManager* new_website_data_manager(const std::string& program) {
  std::string data_dir = std::string(g_get_user_data_dir()) + "/" + program;
  // The cache sits inside the data folder, so for a program named "lumora" both are found under
  // "lumora" in the user's data directory.
  std::string cache_dir = data_dir + "/cache";
  return webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                         "base-cache-directory", cache_dir.c_str(), nullptr);
}

// Returns an error text at the first step that fails. The handles release what was made so far, on
// failure and on success alike; after success the view holds its own references to the context,
// the content manager and the settings.
std::optional<std::string> LinuxShell::create_web_view() {
  // Storage and caches live under $XDG_DATA_HOME/<executable file name>.
  GObjectPtr<WebKitWebsiteDataManager> data(new_website_data_manager(executable_name()));
  GObjectPtr<WebKitWebContext> context(
      webkit_web_context_new_with_website_data_manager(data.get()));
  if (!context) return "cannot create the web context";

  std::string scheme(kLinuxAppOrigin.scheme);
  // Registered on the context before any view exists, so the first navigation already finds its
  // handler.
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), serve_scheme, this,
                                         nullptr);
  // Lets WebKit treat the custom scheme like a secure one, so its resources do not count as mixed
  // content on an https page.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context.get()), scheme.c_str());
  g_signal_connect(context.get(), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                     handle_download(download, *static_cast<LinuxShell*>(self));
                   }),
                   this);

  // The relay runs in an isolated world of the app's top frame and posts to the handler
  // registered in that world only.
  std::string world(kRelayWorld);
  std::string handler(kRelayHandler);
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // Connected before the handler is registered, so no message can arrive while nobody listens. The
  // signal detail carries the handler's name, which keeps relay messages apart from load reports.
  g_signal_connect(content.get(), ("script-message-received::" + handler).c_str(),
                   G_CALLBACK(on_bridge_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(
          content.get(), handler.c_str(), world.c_str()))
    return "cannot register the page message handler";
  std::string relay = relay_script(
      kLinuxAppOrigin, "(text) => window.webkit.messageHandlers." + handler + ".postMessage(text)");
  std::string pages = kLinuxAppOrigin.root_url() + "*";
  const char* allow[] = {pages.c_str(), nullptr};
  // Document start puts the listener in place before the page's own scripts run, so messages they
  // post while loading are not lost.
  GHandle<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());

  // The document's load event, from the same world, for the load gate.
  std::string loaded(kPageLoadedHandler);
  g_signal_connect(
      content.get(), ("script-message-received::" + loaded).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
        auto* shell = static_cast<LinuxShell*>(self);
        // Either report may come first. If the engine finishes before the document, its call
        // returns false and this one returns true; in the other order the load-changed handler
        // below completes the load. The gate answers true once per navigation, so load_completed
        // is not called twice for one.
        if (shell->load_gate().document_loaded()) shell->load_completed();
      }),
      this);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(
          content.get(), loaded.c_str(), world.c_str()))
    return "cannot register the page load handler";
  // The message body is empty because its arrival is the whole report. The script is injected at
  // document start, as a listener added after the load event would never fire.
  std::string report_load = "window.addEventListener('load', () => window.webkit.messageHandlers." +
                            loaded + ".postMessage(''), { once: true });";
  GHandle<WebKitUserScript, webkit_user_script_unref> load_script(webkit_user_script_new_for_world(
      report_load.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow, nullptr));
  webkit_user_content_manager_add_script(content.get(), load_script.get());
  if (!options_.probe_script.empty()) {
    std::string probe(options_.probe_script);
    // A world of its own keeps the probe's globals away from the page and from the relay. Document
    // end means the DOM has been parsed by the time it runs.
    GHandle<WebKitUserScript, webkit_user_script_unref> probe_script(
        webkit_user_script_new_for_world(probe.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, "lumora-probe",
                                         allow, nullptr));
    webkit_user_content_manager_add_script(content.get(), probe_script.get());
  }

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  // Lets a page call window.open without a user gesture; the create handler then supplies the
  // popup.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), TRUE);
  // Only a negative answer changes the policy. Otherwise WebKit's default stays in force.
  if (!web_view_gpu_compositing()) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The settings start with WebKit's own User-Agent, so the token extends it and sites still
  // recognise the engine.
  webkit_settings_set_user_agent(
      settings.get(),
      with_user_agent_token(webkit_settings_get_user_agent(settings.get())).c_str());

  // A floating reference, which the window takes when the view is added to it.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                       "user-content-manager", content.get(), "settings",
                                       settings.get(), nullptr));
  if (!view_) return "cannot create the web view";

  // Signals are connected before this function returns, so a navigation started afterwards cannot
  // outrun the handlers.
  connect_view_policy(view_, *this);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                     auto* shell = static_cast<LinuxShell*>(self);
                     // Resetting at the start stops a report from the previous page from
                     // completing the new load.
                     if (event == WEBKIT_LOAD_STARTED) shell->load_gate().started();
                     // The view's address is read at the finish, after redirects. For a page of
                     // another origin the engine's word is enough, as no load script runs there.
                     if (event == WEBKIT_LOAD_FINISHED &&
                         shell->load_gate().engine_finished(shell->is_app_page(view)))
                       shell->load_completed();
                   }),
                   this);
  g_signal_connect(view_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
                     // WebKit sends the finished event after a failure too, so the failure is only
                     // noted here and the load completes in the handler above. FALSE leaves the
                     // display of the error to WebKit.
                     static_cast<LinuxShell*>(self)->load_gate().failed();
                     return FALSE;
                   }),
                   this);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        // A process ended through WebKit's API was stopped on request, so only other endings are
        // reported as crashes.
        if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
          static_cast<LinuxShell*>(self)->events().web_process_crashed();
      }),
      this);
  if (options_.title_follows_page) {
    g_signal_connect(view_, "notify::title",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer w) {
                       const char* title = webkit_web_view_get_title(view);
                       // An empty title is skipped, so the window keeps its last one while a new
                       // page has not set its own.
                       if (title && *title) gtk_window_set_title(GTK_WINDOW(w), title);
                     }),
                     window_);
  }
  return std::nullopt;
}

WebKitWebView* create_popup(WebKitWebView* parent, LinuxShell& shell) {
  // The related view shares the parent's web process, settings and content manager, which lets the
  // opener and the popup reach each other from script. WebKit requires this relation for the view
  // returned from "create".
  auto* popup = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(parent));
  connect_view_policy(popup, shell);
  // The window is made only when WebKit says the popup is ready, because the size and position
  // asked for in window.open are known by then.
  g_signal_connect(
      popup, "ready-to-show", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GdkRectangle geometry{};
        webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view),
                                              &geometry);
        // Each dimension falls back separately: a request for width 500 alone gives 500 by 600.
        gtk_window_set_default_size(GTK_WINDOW(window), geometry.width > 0 ? geometry.width : 800,
                                    geometry.height > 0 ? geometry.height : 600);
        // A position of 0,0 is taken as none given, and the window manager places the popup.
        if (geometry.x || geometry.y) gtk_window_move(GTK_WINDOW(window), geometry.x, geometry.y);
        const char* title = webkit_web_view_get_title(view);
        gtk_window_set_title(GTK_WINDOW(window), title && *title ? title : "Lumora");
        g_signal_connect(view, "notify::title",
                         G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer w) {
                           const char* t = webkit_web_view_get_title(v);
                           if (t && *t) gtk_window_set_title(GTK_WINDOW(w), t);
                         }),
                         window);
        // Swapped, so the window and not the view is passed to gtk_widget_destroy when the page
        // calls window.close. The view goes with its container.
        g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
      }),
      nullptr);
  // Returned without a window around it; WebKit starts the popup's load in this view and the
  // handler above shows it later.
  return popup;
}

}  // namespace lumora::host
