/*
 * Connects the platform shell, the page and the application. run() prepares the scripts and the
 * asset server, opens the window, starts the application on a worker and then stays in the shell's
 * loop until it ends. Page messages are parsed, then dispatched by type; calls and disk work go to
 * workers, whose answers return through post_to_ui before any script runs. A download passes from
 * download_destination() to download_finished(), with the registry deciding when the page can be
 * told. The first completed navigation sets started_, which decides whether window requests act at
 * once, wait or are ignored.
 */
#include "core/host.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

namespace lumora::host {

namespace embedded {
const EmbeddedTree& page_scripts();
}

namespace {

// An unknown name gives an empty view, so a script absent from the tree is served empty rather
// than reported.
std::string_view find_script(std::string_view name) {
  for (const auto& file : embedded::page_scripts().files)
    if (file.path == name) return file.data;
  return {};
}

// Output is pure ASCII with control characters escaped, so it fits in a script and keeps a log
// entry on one line. Invalid UTF-8 is replaced, where the default handler would throw.
std::string json_quoted(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void log_to_stderr(std::string_view line) {
  // The line is built whole and written in one call, so that lines logged from several threads do
  // not mix.
  std::string text = "lumora: " + std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// The binding table is written out as it stands now, so a method bound after this call is not in
// the script. The assignments precede the runtime's own text, which can therefore read them as it
// loads.
PageScripts make_page_scripts(const Bindings& bindings, bool saves_downloads) {
  PageScripts scripts;
  scripts.bridge = find_script("ipc.js");
  nlohmann::json features{{"downloads", saves_downloads}};
  scripts.runtime =
      "window.nimbo=window.nimbo||{};window.nimbo.bindings=" + bindings.table().dump() +
      ";window.nimbo.features=" + features.dump() + ";\n" + std::string(find_script("runtime.js"));
  return scripts;
}

bool is_openable_url(std::string_view url) {
  // Spaces, control characters and backslashes are refused outright; browsers may read a backslash
  // as a slash and so find another host than the split below.
  if (std::any_of(url.begin(), url.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f || c == '\\';
      }))
    return false;
  std::string lower(url.substr(0, 8));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t rest;
  if (lower.rfind("http://", 0) == 0)
    rest = 7;
  else if (lower.rfind("https://", 0) == 0)
    rest = 8;
  else
    return false;
  auto authority = url.substr(rest, url.find_first_of("/?#", rest) - rest);
  auto at = authority.rfind('@');
  auto host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  return !host.empty() && host.front() != ':';
}

void open_in_browser(Shell& shell, const std::string& url, const LogSink& log) {
  // Both ways of launching come after this test, so a refused URL reaches neither the default
  // handler nor a fallback browser.
  if (!is_openable_url(url)) {
    log("BrowserOpenURL refused (only absolute http and https URLs are opened): " +
        json_quoted(url));
    return;
  }
  if (shell.open_with_default_handler(url)) return;
  for (const auto& browser : shell.fallback_browsers())
    if (shell.spawn({browser, url})) return;
  log("Unable to open default system browser");
}

Host::Host(Shell& shell, const EmbeddedTree& assets, LogSink log, const Settings& settings)
    : shell_(shell), tree_(assets), log_(std::move(log)), settings_(settings) {
  context_.shell = &shell_;
  shell_.attach(*this);
}

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int Host::run() {
  // A null platform means no downloads: no list is loaded, the page's feature table says false,
  // and download_destination() declines.
  DownloadPlatform* platform = shell_.download_platform();
  if (platform) downloads_.load(platform->data_folder() / "downloads.json");
  // Must come before the window is created and navigated, because serve_asset() uses assets_
  // without a null check.
  assets_ = AssetServer::create(tree_, make_page_scripts(bindings_, platform != nullptr));
  if (!assets_) {
    log_("Fatal: no index.html found in the embedded directory " + json_quoted(tree_.name));
    return 1;
  }
  shell_.install_signal_hook([this] {
    log_(kInterruptLine);
    quit();
  });
  if (auto error = shell_.create_window(settings_)) {
    log_("Error: unable to create the web view: " + *error);
    return 1;
  }
  shell_.centre_window();
  shell_.navigate(shell_.root_url());
  // Startup runs beside the loop, so the page may load and send messages before it has finished.
  shell_.run_on_worker([this] { app_.startup(&context_); });
  shell_.run_loop();
  shell_.close_window();
  shell_.stop_workers();
  return 0;
}

Response Host::serve_asset(const Request& request) { return assets_->serve(request); }

void Host::navigation_completed() {
  // Repeated after each navigation, since a new document does not keep what scripts set up in the
  // old one. The steps below happen once.
  shell_.execute_script(std::string(kEnableResizeScript));
  if (started_) return;
  // Set even for a hidden start, so that later minimise and maximise requests act on the window.
  started_ = true;
  if (settings_.start_hidden) return;
  // Re-showing the view makes it repaint after having loaded while hidden.
  shell_.hide_view();
  shell_.show_view();
  // A minimise request that came before the first load is honoured here, and the window then does
  // not take the focus.
  shell_.show_window(pending_minimise_);
  if (!pending_minimise_) shell_.focus_window();
}

void Host::page_message(std::string_view text) {
  auto parsed = parse_page_message(text);
  if (!parsed.message) {
    // Only the first 200 bytes are logged. The cut may split a UTF-8 character, which
    // json_quoted() replaces.
    log_("Ignored page message (" + parsed.error + "): " + json_quoted(text.substr(0, 200)));
    return;
  }
  dispatch(std::move(*parsed.message));
}

// std::visit needs an overload for every message type, so a type added without a handler fails to
// compile.
void Host::dispatch(PageMessage message) {
  struct Visitor {
    Host& host;
    void operator()(const ReadyMessage&) {
      host.shell_.execute_script("window.nimbo&&window.nimbo.setDragProperty(" +
                                 json_quoted(kDragProperty) + "," + json_quoted(kDragValue) + ");");
    }
    void operator()(const DragMessage&) {
      if (!host.shell_.is_fullscreen()) host.shell_.start_move();
    }
    void operator()(const ResizeMessage& m) {
      if (!host.shell_.is_fullscreen()) host.shell_.start_resize(m.edge);
    }
    void operator()(const MinimiseMessage&) {
      // started_ is tested when the posted task runs, not when the message arrives, so a page load
      // that completes in between is taken into account.
      host.shell_.post_to_ui([&h = host] {
        if (h.started_)
          h.shell_.minimise_window();
        else
          h.pending_minimise_ = true;  // the window will open minimised
      });
    }
    void operator()(const ToggleMaximiseMessage&) {
      host.shell_.post_to_ui([&h = host] {
        if (!h.started_) {
          h.log_("WindowToggleMaximise ignored: the first page load has not completed");
        } else if (h.shell_.is_maximised()) {
          h.shell_.restore_window();
        } else {
          h.shell_.maximise_window();
        }
      });
    }
    void operator()(const QuitMessage&) { host.quit(); }
    void operator()(const OpenUrlMessage& m) {
      host.shell_.run_on_worker(
          [&h = host, url = m.url] { open_in_browser(h.shell_, url, h.log_); });
    }
    void operator()(const CallMessage& m) {
      // The message is copied because the task outlives this call. The id travels with the result
      // so that the page can match it to its call, and exactly one of value and error is passed.
      host.shell_.run_on_worker([&h = host, m] {
        CallResult result = h.bindings_.call(m.name, m.args);
        std::string script = result.ok ? callback_script(m.id, &result.value, nullptr)
                                       : callback_script(m.id, nullptr, &result.error);
        h.shell_.post_to_ui([&h, script = std::move(script)] { h.shell_.execute_script(script); });
      });
    }
    void operator()(const DownloadExpectMessage& m) {
      // There is an outcome only if the download ended before this announcement; otherwise
      // download_finished() sends the event later.
      if (auto outcome = host.downloads_.expect(m.entry, m.url, unix_now()))
        host.emit("download", outcome_event(*outcome));
    }
    void operator()(const DownloadOpenMessage& m) { action(DownloadAction::open, m.entry); }
    void operator()(const DownloadShowMessage& m) { action(DownloadAction::show, m.entry); }
    void operator()(const DownloadForgetMessage& m) { action(DownloadAction::forget, m.entry); }
    void action(DownloadAction what, const std::string& entry) {
      host.shell_.run_on_worker([&h = host, what, entry] { h.download_action(what, entry); });
    }
    void operator()(const DownloadListMessage&) {
      host.shell_.run_on_worker([&h = host] {
        nlohmann::json list = nlohmann::json::array();
        // saved() returns a copy, so the registry is not locked during the disk checks. A path
        // that cannot be examined is listed as not existing.
        for (const auto& item : h.downloads_.saved()) {
          std::error_code error;
          list.push_back({{"entry", item.entry},
                          {"path", path_utf8(item.path)},
                          {"name", path_utf8(item.path.filename())},
                          {"exists", std::filesystem::is_regular_file(item.path, error)}});
        }
        h.shell_.post_to_ui([&h, list = std::move(list)] { h.emit("downloads", list); });
      });
    }
  };
  std::visit(Visitor{*this}, message);
}

// Runs on a worker, so answers are posted to the UI. The page hears "refused", "missing",
// "open-failed" or "show-failed"; success and forgetting send no event.
void Host::download_action(DownloadAction action, const std::string& entry) {
  auto tell = [this](nlohmann::json payload) {
    shell_.post_to_ui([this, payload = std::move(payload)] { emit("download", payload); });
  };
  if (action == DownloadAction::forget) {
    downloads_.forget(entry);
    return;
  }
  DownloadPlatform* platform = shell_.download_platform();
  auto saved = platform ? downloads_.find(entry) : std::nullopt;
  if (!saved) {
    // Only files this host saved are opened: an entry it does not know names nothing.
    log_("Refused to open or show download " + json_quoted(entry) + ": not saved by this host");
    tell({{"entry", entry}, {"state", "refused"}});
    return;
  }
  std::error_code error;
  if (!std::filesystem::is_regular_file(saved->path, error)) {
    tell({{"entry", entry}, {"state", "missing"}});
    return;
  }
  bool done = action == DownloadAction::open ? platform->open_file(saved->path)
                                             : platform->show_file(saved->path);
  if (!done) {
    log_(std::string(action == DownloadAction::open ? "Unable to open " : "Unable to show ") +
         json_quoted(path_utf8(saved->path)));
    tell({{"entry", entry},
          {"state", action == DownloadAction::open ? "open-failed" : "show-failed"}});
  }
}

std::optional<std::filesystem::path> Host::download_destination(uint64_t id, const std::string& url,
                                                                std::string_view suggested) {
  DownloadPlatform* platform = shell_.download_platform();
  if (!platform) return std::nullopt;
  auto folder = download_folder(platform->named_download_folder(), platform->home_folder());
  std::error_code error;
  // The error is not examined here; whether a name can be reserved decides the result.
  std::filesystem::create_directories(folder, error);
  auto path = reserve_unique_path(folder, suggested, [platform](const std::filesystem::path& p) {
    return platform->create_exclusive(p);
  });
  if (!path) {
    log_("Download cancelled: no name could be reserved in " + json_quoted(path_utf8(folder)));
    return std::nullopt;
  }
  // Registered before the path is returned, so that the id is known when download_finished()
  // reports it.
  downloads_.started(id, url, *path);
  return path;
}

void Host::download_finished(uint64_t id, bool saved, const std::string& reason) {
  auto outcome = downloads_.finished(id, saved, reason, unix_now());
  // Without an outcome the page has not announced this URL yet, or the id is unknown, and nothing
  // is sent.
  if (outcome) emit("download", outcome_event(*outcome));
}

void Host::emit(std::string_view event, nlohmann::json payload) {
  shell_.execute_script(event_script(event, payload));
}

void Host::quit() {
  // Posted rather than called directly, so that the signal hook and other threads can ask for the
  // end of the loop.
  shell_.post_to_ui([this] { shell_.quit_loop(); });
}

void Host::close_requested() {
  if (settings_.hide_window_on_close)
    shell_.hide_window();
  else
    quit();
}

void Host::web_process_crashed() {
  log_("The web process ended; showing the window with the web view's error page");
  shell_.show_view();
  // Before the first completed load the window has not been shown, and the error page would stay
  // unseen. It opens unminimised even if a minimise request is pending.
  if (!started_) shell_.show_window(false);
}

void Host::browser_process_crashed() {
  // The box comes before the exit, or the window would vanish without a reason given.
  shell_.error_box(std::string(startup_message("Error")),
                   std::string(startup_message("WebView2ProcessCrash")));
  shell_.exit_now(-1);
}

}  // namespace lumora::host
