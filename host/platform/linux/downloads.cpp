/*
 * Gives downloads a place on disk and follows them to their end. WebKit's signals drive it: the
 * host is asked for a path when a download needs its destination, a failure leaves its text on the
 * download object, and the finished signal reports the outcome under the same id. The folder
 * lookups, exclusive creation and open or show calls serve the host through DownloadPlatform.
 * Paths are turned into file URIs before they reach WebKit or the desktop.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/g_handle.hpp"
#include "platform/linux/linux_shell.hpp"

namespace lumora::host {

namespace {

constexpr const char* kDownloadId = "lumora-download-id";
constexpr const char* kDownloadError = "lumora-download-error";
// A file manager that does not answer within this time is taken to be absent.
constexpr int kFileManagerTimeoutMs = 5000;

std::string file_uri(const std::filesystem::path& path) {
  char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

bool launch_default(const std::string& uri) {
  if (uri.empty()) return false;
  GErrorPtr error;
  return g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out());
}

}  // namespace

std::optional<std::filesystem::path> LinuxDownloads::named_download_folder() const {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // GLib gives null when the user has no download directory configured; the caller then has to
  // choose another folder.
  if (!dir || !*dir) return std::nullopt;
  return std::filesystem::path(dir);
}

std::filesystem::path LinuxDownloads::home_folder() const { return g_get_home_dir(); }

std::filesystem::path LinuxDownloads::data_folder() const {
  return std::filesystem::path(g_get_user_data_dir()) / program_;
}

CreateResult LinuxDownloads::create_exclusive(const std::filesystem::path& path) {
  // O_EXCL makes the check and the creation one atomic step, so two downloads cannot both claim a
  // name. The file stays behind empty, as the reservation.
  int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) {
    close(fd);
    return CreateResult::created;
  }
  // A taken name is told apart from other failures, so the caller can tell whether another name
  // might help.
  return errno == EEXIST ? CreateResult::exists : CreateResult::failed;
}

bool LinuxDownloads::open_file(const std::filesystem::path& path) {
  return launch_default(file_uri(path));
}

bool LinuxDownloads::show_file(const std::filesystem::path& path) {
  std::string uri = file_uri(path);
  GErrorPtr error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (bus) {
    const char* items[] = {uri.c_str(), nullptr};
    GErrorPtr call_error;
    // The call consumes the floating GVariant, so only the reply needs an unref. It blocks the
    // calling thread for up to the timeout. Errors and timeouts give a null reply and lead to the
    // folder fallback.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, call_error.out());
    if (reply) {
      g_variant_unref(reply);
      return true;
    }
  }
  // No file manager on the bus: open the folder at least.
  return launch_default(file_uri(path.parent_path()));
}

void handle_download(WebKitDownload* download, LinuxShell& shell) {
  // Signals run on the UI thread only, so a plain counter numbers the downloads.
  static uint64_t next_id = 0;
  // The id lives on the download object and is freed with it, so both later handlers can read it
  // for as long as the signals run.
  g_object_set_data_full(
      G_OBJECT(download), kDownloadId, new uint64_t(++next_id),
      +[](gpointer p) { delete static_cast<uint64_t*>(p); });
  g_signal_connect(
      download, "decide-destination",
      G_CALLBACK(+[](WebKitDownload* d, const char* suggested, gpointer self) -> gboolean {
        auto* shell = static_cast<LinuxShell*>(self);
        auto id = *static_cast<uint64_t*>(g_object_get_data(G_OBJECT(d), kDownloadId));
        WebKitURIRequest* request = webkit_download_get_request(d);
        std::string url = request ? webkit_uri_request_get_uri(request) : "";
        auto path = shell->events().download_destination(id, url, suggested ? suggested : "");
        if (!path) {
          // A host that names no path refuses the download. TRUE tells WebKit that the destination
          // question has been dealt with.
          webkit_download_cancel(d);
          return TRUE;
        }
        // The name is ours now (created empty by the host), so writing over it is safe.
        webkit_download_set_allow_overwrite(d, TRUE);
        webkit_download_set_destination(d, file_uri(*path).c_str());
        return TRUE;
      }),
      &shell);
  // WebKit emits "finished" after "failed" as well, so the error is only stored here and reported
  // once, from the handler below. The message is copied because the GError belongs to the signal.
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer) {
                     g_object_set_data_full(G_OBJECT(d), kDownloadError,
                                            g_strdup(error ? error->message : "download failed"),
                                            g_free);
                   }),
                   nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer self) {
                     auto id = *static_cast<uint64_t*>(g_object_get_data(G_OBJECT(d), kDownloadId));
                     auto* error =
                         static_cast<const char*>(g_object_get_data(G_OBJECT(d), kDownloadError));
                     static_cast<LinuxShell*>(self)->events().download_finished(
                         id, error == nullptr, error ? error : "");
                   }),
                   &shell);
}

}  // namespace lumora::host
