#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/asset_server.hpp"
#include "core/embedded_tree.hpp"
#include "core/log.hpp"
#include "core/shell.hpp"

namespace lumora::host {

// The page scripts as served: the bridge, and the runtime preceded by the bound-method table.
// `saves_downloads` tells the page that the host saves what it hands over, and answers for it.
PageScripts make_page_scripts(const Bindings& bindings, bool saves_downloads = false);

// True for absolute http(s) URLs only; the one form handed to a browser.
bool is_openable_url(std::string_view url);

// Opens `url` in the user's browser: the desktop's handler, then the shell's fallback browsers.
void open_in_browser(Shell& shell, const std::string& url, const LogSink& log);

// Start-up, window lifecycle and page-message dispatch, written against Shell.
class Host : public ShellEvents {
 public:
  Host(Shell& shell, const EmbeddedTree& assets, LogSink log = log_to_stderr,
       const Settings& settings = kSettings);

  // Runs the program; returns its exit status.
  int run();

  // Called on the UI thread by the shell.
  Response serve_asset(const Request& request) override;
  void navigation_completed() override;
  void page_message(std::string_view text) override;
  void close_requested() override;
  void web_process_crashed() override;
  void browser_process_crashed() override;
  std::optional<std::filesystem::path> download_destination(uint64_t id, const std::string& url,
                                                            std::string_view suggested) override;
  void download_finished(uint64_t id, bool saved, const std::string& reason) override;

  // Quits as on a close (used by the signal hook too).
  void quit();
  bool started() const { return started_; }
  const AssetServer* asset_server() const { return assets_.get(); }

  static constexpr std::string_view kEnableResizeScript =
      "window.nimbo&&window.nimbo.enableResize();";
  static constexpr std::string_view kInterruptLine = "Ctrl+C detected. Shutting down...";

 private:
  void dispatch(PageMessage message);
  enum class DownloadAction { open, show, forget };
  void download_action(DownloadAction action, const std::string& entry);
  // Runs on the UI thread: tells the page's listeners.
  void emit(std::string_view event, nlohmann::json payload);

  Shell& shell_;
  const EmbeddedTree& tree_;
  LogSink log_;
  const Settings settings_;
  App app_;
  Bindings bindings_{app_};
  RunContext context_;
  std::unique_ptr<AssetServer> assets_;
  bool started_ = false;
  bool pending_minimise_ = false;
  DownloadRegistry downloads_;
};

// Seconds since the epoch, the time saved downloads are stamped with.
int64_t unix_now();

}  // namespace lumora::host
