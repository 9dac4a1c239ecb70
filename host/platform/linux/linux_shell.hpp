#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "core/shell.hpp"
#include "core/web_view_seams.hpp"
#include "core/worker.hpp"

namespace lumora::host {

struct LinuxOptions {
  // Test builds only: the window title follows the page's document title, so a window
  // test can read the page's state from outside.
  bool title_follows_page = false;
  // Benchmark builds only: quit once the first page load has completed and the window shows.
  bool quit_after_first_load = false;
  // Test builds only: a script run at document end in the app's top frame, in a world of its
  // own, which reports the page's state through the title (with title_follows_page).
  std::string_view probe_script = {};
};

// Tried in order when the desktop's default handler cannot open a URL.
inline constexpr std::array<std::string_view, 4> kFallbackBrowsers{{
    "/usr/bin/microsoft-edge",
    "/usr/bin/google-chrome",
    "/usr/bin/chromium",
    "/usr/bin/firefox",
}};

// A new manager of `program`'s website data (local storage, caches), kept under
// $XDG_DATA_HOME/<program>; the caller owns the reference.
WebKitWebsiteDataManager* new_website_data_manager(const std::string& program);

// The file name of the running executable, which names its data folders.
std::string executable_name();

// Where downloads go and how saved files are opened and shown, on the desktop's own services.
class LinuxDownloads : public DownloadPlatform {
 public:
  explicit LinuxDownloads(std::string program) : program_(std::move(program)) {}
  std::optional<std::filesystem::path> named_download_folder() const override;
  std::filesystem::path home_folder() const override;
  std::filesystem::path data_folder() const override;
  CreateResult create_exclusive(const std::filesystem::path& path) override;
  // The default application for the file's type.
  bool open_file(const std::filesystem::path& path) override;
  // org.freedesktop.FileManager1.ShowItems on the session bus; the folder when none answers.
  bool show_file(const std::filesystem::path& path) override;

 private:
  std::string program_;
};

// Whether web views composite through OpenGL: LUMORA_GPU_COMPOSITING when it decides, else
// whether the machine has a GPU device (see gpu_compositing).
bool web_view_gpu_compositing();

// GTK 3 + WebKitGTK 4.1. Assets are served at kLinuxAppOrigin, a custom scheme.
class LinuxShell : public Shell {
 public:
  explicit LinuxShell(LinuxOptions options = {}, LogSink log = log_to_stderr)
      : options_(options), log_(std::move(log)) {}

  void attach(ShellEvents& events) override { events_ = &events; }
  std::string root_url() const override { return kLinuxAppOrigin.root_url(); }
  std::optional<std::string> create_window(const Settings& settings) override;
  void centre_window() override;
  void navigate(const std::string& url) override;
  void show_window(bool minimised) override;
  void hide_window() override;
  void focus_window() override;
  void hide_view() override;
  void show_view() override;
  void minimise_window() override;
  void maximise_window() override;
  void restore_window() override;
  bool is_maximised() const override;
  bool is_fullscreen() const override;
  void close_window() override;
  void start_move() override;
  void start_resize(Edge edge) override;
  void execute_script(const std::string& script) override;
  void post_to_ui(std::function<void()> task) override;
  void run_on_worker(std::function<void()> task) override { worker_.post(std::move(task)); }
  void stop_workers() override { worker_.stop(); }
  void install_signal_hook(std::function<void()> hook) override;
  void run_loop() override;
  void quit_loop() override;
  void exit_now(int status) override;
  void error_box(const std::string& title, const std::string& text) override;
  bool open_with_default_handler(const std::string& url) override;
  std::vector<std::string> fallback_browsers() const override {
    return {kFallbackBrowsers.begin(), kFallbackBrowsers.end()};
  }
  bool spawn(const std::vector<std::string>& argv) override;
  DownloadPlatform* download_platform() override { return &downloads_; }

  ShellEvents& events() { return *events_; }
  const LinuxOptions& options() const { return options_; }
  const LogSink& log() const { return log_; }
  bool is_app_page(WebKitWebView* view) const;
  LoadGate& load_gate() { return load_gate_; }
  // The first page load, and every later one, has completed (see LoadGate).
  void load_completed();

 private:
  // web_view.cpp
  std::optional<std::string> create_web_view();

  LinuxOptions options_;
  LogSink log_;
  ShellEvents* events_ = nullptr;
  Worker worker_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  LoadGate load_gate_;
  std::function<void()> signal_hook_;
  LinuxDownloads downloads_{executable_name()};
};

// Popup windows for window.open, shared by the main view and popups themselves.
WebKitWebView* create_popup(WebKitWebView* parent, LinuxShell& shell);
// Downloads: the host decides where each goes and hears how it ended.
void handle_download(WebKitDownload* download, LinuxShell& shell);

// The whole program on Linux: returns the exit status.
int run_linux_host(const EmbeddedTree& assets, LinuxOptions options = {},
                   LogSink log = log_to_stderr);

}  // namespace lumora::host
