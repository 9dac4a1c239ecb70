#pragma once

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>

#include "core/asset_server.hpp"
#include "core/log.hpp"
#include "core/shell.hpp"
#include "http/server.hpp"

namespace lumora::host {

// Serves the asset server on 127.0.0.1 and stands in for the window: window operations act on
// a simulated window and are written as JSON lines to a log.
class LoopbackShell : public Shell {
 public:
  // `diagnostics` takes what the simulated window has no screen for (error boxes).
  LoopbackShell(int port, std::string log_path, LogSink diagnostics);

  void attach(ShellEvents& events) override { events_ = &events; }
  std::string root_url() const override;
  std::optional<std::string> create_window(const Settings& settings) override;
  void centre_window() override {}
  void navigate(const std::string&) override {}
  void show_window(bool minimised) override;
  void hide_window() override { visible_ = false; }
  void focus_window() override {}
  void hide_view() override {}
  void show_view() override {}
  void minimise_window() override { state_ = "minimised"; }
  void maximise_window() override { state_ = "maximised"; }
  void restore_window() override { state_ = "normal"; }
  bool is_maximised() const override { return state_ == "maximised"; }
  bool is_fullscreen() const override { return false; }
  void close_window() override {}
  void start_move() override {}
  void start_resize(Edge) override {}
  void execute_script(const std::string& script) override;
  // Page messages already arrive on server loops, one at a time under `host_lock_`, so
  // both hops run in place.
  void post_to_ui(std::function<void()> task) override { task(); }
  void run_on_worker(std::function<void()> task) override { task(); }
  void stop_workers() override {}
  void install_signal_hook(std::function<void()> hook) override;
  void run_loop() override;
  void quit_loop() override;
  void exit_now(int status) override;
  void error_box(const std::string& title, const std::string& text) override;
  bool open_with_default_handler(const std::string&) override { return true; }
  std::vector<std::string> fallback_browsers() const override { return {}; }
  bool spawn(const std::vector<std::string>&) override { return true; }

  int port() const { return port_; }

 private:
  void handle(const http::Request& req, http::Response& res);
  Response handle_ipc(const http::Request& req);
  // The request names this server: 127.0.0.1 or localhost, at our port.
  bool own_host(const http::Request& req) const;
  bool same_origin(const http::Request& req) const;
  void write_log(nlohmann::json entry);

  http::Server server_;
  ShellEvents* events_ = nullptr;
  LogSink diagnostics_;
  int port_;
  std::string log_path_;
  std::ofstream log_;
  std::mutex log_lock_;
  std::mutex host_lock_;  // the simulated UI thread
  std::string state_ = "normal";
  bool visible_ = false;
  std::atomic<bool> stopping_ = false;
};

}  // namespace lumora::host
