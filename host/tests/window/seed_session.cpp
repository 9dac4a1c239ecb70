// Stores a signed-in session in Lumora's profile, as the client itself would after a sign-in:
// opens the app origin in a web view over the same data directory and writes local storage.
//
//   lumora-seed-session <token> <user json>   writes the session, exits 0 once it reads back
//   lumora-seed-session --check               exits 0 when the profile holds a session
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "core/web_view_seams.hpp"
#include "platform/linux/linux_shell.hpp"

namespace {

using lumora::host::kLinuxAppOrigin;
using lumora::host::new_website_data_manager;

std::string js_string(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "'";
}

struct Run {
  std::string page;
  bool ok = false;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const std::string& page = static_cast<Run*>(data)->page;
  GInputStream* stream = g_memory_input_stream_new_from_data(
      g_strdup(page.c_str()), static_cast<gssize>(page.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  bool check = argc == 2 && !std::strcmp(argv[1], "--check");
  if (!check && argc != 3) return 2;
  gtk_init(&argc, &argv);

  Run run;
  std::string script;
  if (check) {
    script = "document.title = localStorage.getItem('auth_token') ? 'done' : 'missing';";
  } else {
    script = "localStorage.setItem('auth_token', " + js_string(argv[1]) + ");" +
             "const user = JSON.parse(" + js_string(argv[2]) + ");" +
             "localStorage.setItem('user_id', String(user.id));" +
             "localStorage.setItem('user_info', JSON.stringify(user));" +
             // Local storage reaches the disk shortly after, not at once.
             "setTimeout(() => { document.title = 'done'; }, 2500);";
  }
  run.page = "<!doctype html><meta charset=\"utf-8\"><title>seeding</title><script>" + script +
             "</script>";

  // The client's own website data, as its web context opens it.
  WebKitWebContext* context =
      webkit_web_context_new_with_website_data_manager(new_website_data_manager("lumora"));
  std::string scheme(kLinuxAppOrigin.scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, &run, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());

  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_signal_connect(view, "notify::title",
                   G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer data) {
                     const char* title = webkit_web_view_get_title(view);
                     if (!title || !std::strcmp(title, "seeding")) return;
                     static_cast<Run*>(data)->ok = !std::strcmp(title, "done");
                     gtk_main_quit();
                   }),
                   &run);
  g_timeout_add_seconds(
      20,
      +[](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kLinuxAppOrigin.root_url().c_str());
  gtk_main();
  return run.ok ? 0 : 1;
}
