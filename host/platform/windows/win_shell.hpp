/*
 * Turns host commands into Win32 calls on one window and keeps the web view fitted to it; window
 * messages go the other way, through handle() to the view or the attached ShellEvents. The thread
 * that constructs the shell must also create the window and run the loop, since posted tasks
 * arrive there as messages. attach() has to come before create_window(), which dereferences
 * events_.
 */
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "core/shell.hpp"
#include "core/worker.hpp"
#include "platform/windows/downloads.hpp"
#include "platform/windows/web_view_backend.hpp"

namespace lumora::host::windows {

// Win32: one frameless top-level window whose client area is the web view.
class WinShell : public Shell {
 public:
  explicit WinShell(std::unique_ptr<WebViewBackend> view);
  ~WinShell() override;

  void attach(ShellEvents& events) override { events_ = &events; }
  std::string root_url() const override { return view_->root_url(); }
  std::optional<std::string> create_window(const Settings& settings) override;
  void centre_window() override;
  void navigate(const std::string& url) override { view_->navigate(url); }
  void show_window(bool minimised) override;
  void hide_window() override;
  void focus_window() override;
  void hide_view() override { view_->set_visible(false); }
  void show_view() override { view_->set_visible(true); }
  void minimise_window() override;
  void maximise_window() override;
  void restore_window() override;
  bool is_maximised() const override;
  bool is_fullscreen() const override { return false; }
  // Closes the view while its parent window still exists, then clears window_, so a second call
  // does nothing.
  void close_window() override;
  void start_move() override;
  void start_resize(Edge edge) override;
  void execute_script(const std::string& script) override { view_->execute_script(script); }
  // Boxes the task on the heap and posts the pointer; task_proc() takes ownership and frees it, or
  // this call does when posting fails.
  void post_to_ui(std::function<void()> task) override;
  void run_on_worker(std::function<void()> task) override;
  void stop_workers() override { worker_.stop(); }
  void install_signal_hook(std::function<void()> hook) override;
  void run_loop() override;
  void quit_loop() override;
  void exit_now(int status) override;
  void error_box(const std::string& title, const std::string& text) override;
  bool open_with_default_handler(const std::string& url) override;
  std::vector<std::string> fallback_browsers() const override;
  bool spawn(const std::vector<std::string>& argv) override;
  DownloadPlatform* download_platform() override { return &downloads_; }

  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK task_proc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT message, WPARAM wp, LPARAM lp);
  // Converts 96-DPI pixels to the window's own: at 144 DPI, 6 becomes 9.
  int scaled(int logical) const;
  void fit_view();

  std::unique_ptr<WebViewBackend> view_;
  ShellEvents* events_ = nullptr;
  HWND window_ = nullptr;
  HWND tasks_ = nullptr;  // message-only window that runs posted tasks on the UI thread
  // Stored before the window is created, because creation itself sends messages that handle()
  // answers from it.
  Settings settings_{};
  Worker worker_;
  WinDownloads downloads_;
};

// Makes the process DPI-aware; false when the system refuses.
bool make_dpi_aware();

}  // namespace lumora::host::windows
