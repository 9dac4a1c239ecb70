#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/asset_server.hpp"
#include "core/downloads.hpp"
#include "core/page_message.hpp"
#include "core/settings.hpp"

namespace lumora::host {

// What a platform reports to the host. Called on the UI thread, except serve_asset, which
// may be called from any thread.
class ShellEvents {
 public:
  virtual ~ShellEvents() = default;
  virtual Response serve_asset(const Request& request) = 0;
  virtual void navigation_completed() = 0;
  virtual void page_message(std::string_view text) = 0;
  virtual void close_requested() = 0;
  virtual void web_process_crashed() = 0;
  virtual void browser_process_crashed() = 0;
  // The web view starts download `id` of `url`: where to save it, nothing to cancel it.
  virtual std::optional<std::filesystem::path> download_destination(uint64_t id,
                                                                    const std::string& url,
                                                                    std::string_view suggested) {
    (void)id, (void)url, (void)suggested;
    return std::nullopt;
  }
  // Download `id` has been saved, or has failed for `reason`.
  virtual void download_finished(uint64_t id, bool saved, const std::string& reason) {
    (void)id, (void)saved, (void)reason;
  }
};

// What a backend whose web view saves the page's downloads offers the host. The decisions
// (folder, name, which files may be opened) are the host's.
class DownloadPlatform {
 public:
  virtual ~DownloadPlatform() = default;
  // The download folder the system names, if any (XDG DOWNLOAD, the Downloads known folder).
  virtual std::optional<std::filesystem::path> named_download_folder() const = 0;
  virtual std::filesystem::path home_folder() const = 0;
  // The host's own data folder of this profile, where its list of saved files is kept.
  virtual std::filesystem::path data_folder() const = 0;
  // Creates `path` as a new, empty file; `exists` when the name is taken.
  virtual CreateResult create_exclusive(const std::filesystem::path& path) = 0;
  // Open with the default application; show selected in the file manager. False on failure.
  virtual bool open_file(const std::filesystem::path& path) = 0;
  virtual bool show_file(const std::filesystem::path& path) = 0;
};

// The window, web view and message loop of one platform. Backends translate these calls
// and nothing more; every decision lives in Host.
class Shell {
 public:
  virtual ~Shell() = default;

  virtual void attach(ShellEvents& events) = 0;
  // The root URL of the asset origin, e.g. "lumora://localhost/".
  virtual std::string root_url() const = 0;

  // Creates the hidden window and its web view; returns an error text when that fails.
  virtual std::optional<std::string> create_window(const Settings& settings) = 0;
  virtual void centre_window() = 0;
  virtual void navigate(const std::string& url) = 0;
  virtual void show_window(bool minimised) = 0;
  virtual void hide_window() = 0;
  virtual void focus_window() = 0;
  virtual void hide_view() = 0;
  virtual void show_view() = 0;
  virtual void minimise_window() = 0;
  virtual void maximise_window() = 0;
  virtual void restore_window() = 0;
  virtual bool is_maximised() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual void close_window() = 0;
  virtual void start_move() = 0;
  virtual void start_resize(Edge edge) = 0;
  virtual void execute_script(const std::string& script) = 0;

  virtual void post_to_ui(std::function<void()> task) = 0;
  virtual void run_on_worker(std::function<void()> task) = 0;
  // Called once the loop has ended: waits for the worker task that is running and drops the
  // queued ones, so none outlives the host.
  virtual void stop_workers() = 0;
  // `hook` runs on the UI thread on SIGINT or SIGTERM.
  virtual void install_signal_hook(std::function<void()> hook) = 0;
  virtual void run_loop() = 0;
  virtual void quit_loop() = 0;
  // Ends the process at once with `status`.
  virtual void exit_now(int status) = 0;

  virtual void error_box(const std::string& title, const std::string& text) = 0;
  // Desktop default handler; false when it could not be started.
  virtual bool open_with_default_handler(const std::string& url) = 0;
  // Browsers tried in order, with the URL as their one argument, when the default handler
  // cannot open a URL.
  virtual std::vector<std::string> fallback_browsers() const = 0;
  // Starts argv[0] with the given arguments, no shell involved; false when it could not.
  virtual bool spawn(const std::vector<std::string>& argv) = 0;
  // Nothing where the web view's downloads are not the host's (a browser saves them itself).
  virtual DownloadPlatform* download_platform() { return nullptr; }
};

}  // namespace lumora::host
