#include "platform/loopback/loopback_shell.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/host.hpp"

namespace lumora::host {

namespace {

// Points at the buffer of the message this thread is handling and is null at other times. Being
// per thread, it keeps a script run on one thread out of an answer being built on another.
thread_local std::string* script_capture = nullptr;

constexpr std::string_view kIpcPath = "/nimbo/ipc";

}  // namespace

namespace {
// hardware_concurrency may return 0 when the count is unknown, which becomes 1 thread here; 32
// cores give 8.
http::ServerOptions server_options() {
  http::ServerOptions options;
  options.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  return options;
}
}  // namespace

LoopbackShell::LoopbackShell(int port, std::string log_path, LogSink diagnostics)
    : server_([this](const http::Request& req, http::Response& res) { handle(req, res); },
              server_options()),
      diagnostics_(std::move(diagnostics)),
      port_(port),
      log_path_(std::move(log_path)) {}

std::string LoopbackShell::root_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::optional<std::string> LoopbackShell::create_window(const Settings&) {
  // With an empty path the stream stays closed, and write_log then drops its entries.
  if (!log_path_.empty()) {
    log_.open(log_path_, std::ios::app);
    if (!log_) return "cannot open the log file " + log_path_;
  }
  int bound = server_.bind("127.0.0.1", port_);
  if (bound < 0)
    return port_ == 0 ? "cannot bind 127.0.0.1" : "cannot bind 127.0.0.1:" + std::to_string(port_);
  // With port 0 the system picks the port, and own_host and root_url need the real one.
  port_ = bound;
  return std::nullopt;
}

void LoopbackShell::handle(const http::Request& req, http::Response& res) {
  // Only requests addressed to our own names are answered, so a page whose DNS name was
  // rebound to 127.0.0.1 reads nothing from here.
  if (!own_host(req)) {
    res.status = 421;
    res.set_content("421 Misdirected Request\n", "text/plain; charset=utf-8");
    return;
  }
  // Every request but the page messages, whatever its method, is the asset server's to answer.
  Response answer = req.method == "POST" && req.path == kIpcPath
                        ? handle_ipc(req)
                        : events_->serve_asset(Request{req.method, req.path, req.headers});
  res.status = answer.status;
  res.headers = std::move(answer.headers);
  // Bodies of the tree outlive every answer and go out as they are; the rest is copied.
  if (answer.owned.empty())
    res.view = answer.body;
  else
    res.body = std::string(answer.body);
}

// Both names pass, but the port must be ours: on port 8080, "localhost:8080" is accepted and
// "localhost:9090" is not.
bool LoopbackShell::own_host(const http::Request& req) const {
  auto host = http::parse_host_field(req.header("Host").value_or(""));
  return host && (host->name == "127.0.0.1" || host->name == "localhost") && host->port == port_;
}

bool LoopbackShell::same_origin(const http::Request& req) const {
  if (!own_host(req)) return false;
  std::string_view origin = req.header("Origin").value_or("");
  return origin.starts_with("http://") && origin.substr(7) == req.header("Host").value_or("");
}

Response LoopbackShell::handle_ipc(const http::Request& req) {
  Response res;
  if (!same_origin(req)) {
    res.status = 403;
    return res;
  }
  std::string body(req.body);
  std::string scripts;
  {
    // Held while the host acts and the entry is written, so messages from several loop threads
    // change the window state one at a time.
    std::lock_guard lock(host_lock_);
    script_capture = &scripts;
    if (body == R"({"op":"loaded"})") {
      events_->navigation_completed();
      write_log({{"op", "NavigationCompleted"}});
    } else {
      // Parsed here for the log alone; the host gets the raw body. Ready and call messages leave
      // no entry.
      auto parsed = parse_page_message(body);
      events_->page_message(body);
      if (parsed.message && !std::holds_alternative<ReadyMessage>(*parsed.message) &&
          !std::holds_alternative<CallMessage>(*parsed.message)) {
        nlohmann::json entry{{"op", operation_name(*parsed.message)}};
        if (auto* open = std::get_if<OpenUrlMessage>(&*parsed.message)) {
          entry["url"] = open->url;
          // Records whether the URL would be accepted; nothing is really opened by this shell.
          entry["opened"] = is_openable_url(open->url);
        }
        if (auto* resize = std::get_if<ResizeMessage>(&*parsed.message))
          entry["edge"] = edge_name(resize->edge);
        // Written after page_message, so the entry shows the window state that the message left
        // behind.
        write_log(std::move(entry));
      }
    }
    // The thread goes on to other requests, and `scripts` dies with this call.
    script_capture = nullptr;
  }
  res.headers.emplace_back("Content-Type", "text/javascript; charset=utf-8");
  res.owned = std::move(scripts);
  res.body = res.owned;
  return res;
}

void LoopbackShell::write_log(nlohmann::json entry) {
  entry["window"] = state_;
  entry["started"] = visible_;
  std::lock_guard lock(log_lock_);
  if (!log_.is_open()) return;
  // The replace handler swaps invalid UTF-8 for a substitute character, where the default would
  // throw. endl flushes, so a reader of the log sees each entry at once.
  log_ << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

void LoopbackShell::show_window(bool minimised) {
  visible_ = true;
  state_ = minimised ? "minimised" : "normal";
}

void LoopbackShell::execute_script(const std::string& script) {
  // Outside a page message there is no answer to carry the script, and it is dropped.
  if (script_capture) *script_capture += script + "\n";
}

// Must be called before run_loop. The thread takes one signal, runs the hook and ends.
void LoopbackShell::install_signal_hook(std::function<void()> hook) {
  // Block the signals before the server starts its loop threads, which inherit the mask, and
  // take them on one thread of our own.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([this, set, hook = std::move(hook)] {
    int signal = 0;
    if (sigwait(&set, &signal) != 0) return;
    std::lock_guard lock(host_lock_);
    // Set before the hook runs, since quit_loop stops the server only when this is true.
    stopping_ = true;
    hook();
  }).detach();
}

void LoopbackShell::run_loop() {
  std::cout << "lumora-serve listening on http://127.0.0.1:" << port_ << std::endl;
  server_.run();
}

void LoopbackShell::quit_loop() {
  // The page's Quit() is only logged; lumora-serve ends on a signal.
  if (stopping_) server_.stop();
}

// Ends the process at once, without running destructors or atexit handlers.
void LoopbackShell::exit_now(int status) { std::_Exit(status); }

void LoopbackShell::error_box(const std::string& title, const std::string& text) {
  diagnostics_(title + ": " + text);
}

}  // namespace lumora::host
