#include "platform/loopback/loopback_shell.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/host.hpp"

namespace lumora::host {

namespace {

thread_local std::string* script_capture = nullptr;

constexpr size_t kStreamThreshold = 64 * 1024;

}  // namespace

LoopbackShell::LoopbackShell(int port, std::string log_path)
    : port_(port), log_path_(std::move(log_path)) {}

std::string LoopbackShell::root_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::optional<std::string> LoopbackShell::create_window(const Settings&) {
  if (!log_path_.empty()) {
    log_.open(log_path_, std::ios::app);
    if (!log_) return "cannot open the log file " + log_path_;
  }

  server_.set_keep_alive_max_count(1000);
  // Headers and body go out in separate writes; without this, delayed ACKs stall each answer.
  server_.set_tcp_nodelay(true);
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" && req.method != "HEAD")
      return httplib::Server::HandlerResponse::Unhandled;
    // The asset server answers ranges itself; keep the HTTP layer from slicing again.
    const_cast<httplib::Request&>(req).ranges.clear();
    Request request{req.method, req.path, {req.headers.begin(), req.headers.end()}};
    answer(events_->serve_asset(request), res);
    return httplib::Server::HandlerResponse::Handled;
  });
  server_.Post("/nimbo/ipc", [this](const auto& req, auto& res) { handle_ipc(req, res); });
  auto other = [this](const httplib::Request& req, httplib::Response& res) {
    Request request{req.method, req.path, {req.headers.begin(), req.headers.end()}};
    answer(events_->serve_asset(request), res);
  };
  server_.Post(".*", other);
  server_.Put(".*", other);
  server_.Patch(".*", other);
  server_.Delete(".*", other);
  server_.Options(".*", other);

  if (port_ == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ < 0) return "cannot bind 127.0.0.1";
  } else if (!server_.bind_to_port("127.0.0.1", port_)) {
    return "cannot bind 127.0.0.1:" + std::to_string(port_);
  }
  return std::nullopt;
}

void LoopbackShell::answer(const Response& response, httplib::Response& res) {
  res.status = response.status;
  std::string type = "text/plain";
  for (const auto& [name, value] : response.headers) {
    if (name == "Content-Type")
      type = value;
    else if (name != "Content-Length")
      res.set_header(name, value);
  }
  if (!response.owned.empty()) {
    res.set_content(response.owned, type);
  } else if (response.body.size() > kStreamThreshold) {
    // Large files are streamed straight from the immutable tree instead of being copied.
    std::string_view body = response.body;
    res.set_content_provider(
        body.size(), type, [body](size_t offset, size_t length, httplib::DataSink& sink) {
          return sink.write(body.data() + offset, std::min(length, body.size() - offset));
        });
  } else {
    res.set_content(response.body.data(), response.body.size(), type.c_str());
  }
}

bool LoopbackShell::same_origin(const httplib::Request& req) const {
  // Host is checked against our own names so a rebound DNS name cannot pass as same-origin.
  std::string port = ":" + std::to_string(port_);
  std::string host = req.get_header_value("Host");
  if (host != "127.0.0.1" + port && host != "localhost" + port) return false;
  return req.get_header_value("Origin") == "http://" + host;
}

void LoopbackShell::handle_ipc(const httplib::Request& req, httplib::Response& res) {
  if (!same_origin(req)) {
    res.status = 403;
    return;
  }
  std::string scripts;
  {
    std::lock_guard lock(host_lock_);
    script_capture = &scripts;
    if (req.body == R"({"op":"loaded"})") {
      events_->navigation_completed();
      write_log({{"op", "NavigationCompleted"}});
    } else {
      auto parsed = parse_page_message(req.body);
      events_->page_message(req.body);
      if (parsed.message && !std::holds_alternative<ReadyMessage>(*parsed.message) &&
          !std::holds_alternative<CallMessage>(*parsed.message)) {
        nlohmann::json entry{{"op", operation_name(*parsed.message)}};
        if (auto* open = std::get_if<OpenUrlMessage>(&*parsed.message)) {
          entry["url"] = open->url;
          entry["opened"] = is_openable_url(open->url);
        }
        if (auto* resize = std::get_if<ResizeMessage>(&*parsed.message))
          entry["edge"] = edge_name(resize->edge);
        write_log(std::move(entry));
      }
    }
    script_capture = nullptr;
  }
  res.set_content(scripts, "text/javascript; charset=utf-8");
}

void LoopbackShell::write_log(nlohmann::json entry) {
  entry["window"] = state_;
  entry["started"] = visible_;
  std::lock_guard lock(log_lock_);
  if (!log_.is_open()) return;
  log_ << entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

void LoopbackShell::show_window(bool minimised) {
  visible_ = true;
  state_ = minimised ? "minimised" : "normal";
}

void LoopbackShell::execute_script(const std::string& script) {
  if (script_capture) *script_capture += script + "\n";
}

void LoopbackShell::install_signal_hook(std::function<void()> hook) {
  // Block the signals before the server starts its threads, which inherit the mask, and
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
    stopping_ = true;
    hook();
  }).detach();
}

void LoopbackShell::run_loop() {
  std::cout << "lumora-serve listening on http://127.0.0.1:" << port_ << std::endl;
  server_.listen_after_bind();
}

void LoopbackShell::quit_loop() {
  // The page's Quit() is only logged; lumora-serve ends on a signal.
  if (stopping_) server_.stop();
}

void LoopbackShell::exit_now(int status) { std::_Exit(status); }

void LoopbackShell::error_box(const std::string& title, const std::string& text) {
  std::cerr << title << ": " << text << std::endl;
}

}  // namespace lumora::host
