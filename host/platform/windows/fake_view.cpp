/*
 * Replaces the web view in window tests by hooking the main window's procedure and logging what
 * the host asks of it. Calls from the host become log lines, while chosen window messages become
 * ShellEvents calls: a timer ends creation, a posted message completes a navigation, and
 * WM_COPYDATA brings page messages and downloads. Other messages pass on to the previous
 * procedure. create must come first, as it stores the window and the events that the rest relies
 * on.
 */
#include "platform/windows/fake_view.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/web_view_seams.hpp"
#include "platform/windows/system.hpp"
#include "platform/windows/utf.hpp"

namespace lumora::host::windows {

namespace {

class FakeView : public WebViewBackend {
 public:
  std::optional<std::string> create(HWND window, ShellEvents& events) override {
    window_ = window;
    events_ = &events;
    // Page messages arrive as WM_COPYDATA on the main window; listen in front of it.
    SetPropW(window, L"LumoraFakeView", this);
    // The property is set before this swap because proc finds its object through it.
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FakeView::proc)));
    log("create");
    // LUMORA_FAKE_VIEW_CREATE_MS: creation completes that much later, through the message
    // loop, as the runtime's does.
    wchar_t delay[16];
    DWORD length = GetEnvironmentVariableW(L"LUMORA_FAKE_VIEW_CREATE_MS", delay, 16);
    // A length of 0 means unset, and 16 or more means the value did not fit; both make creation
    // complete at once.
    if (length > 0 && length < 16) {
      SetTimer(window, kCreatedTimer, static_cast<UINT>(_wtoi(delay)), nullptr);
      // Runs the message loop until the timer sets created_. When the wait is cut short by a quit,
      // no error is returned and created_ stays false.
      if (!pump_until(created_)) {
        log("create abandoned");
        return std::nullopt;
      }
    }
    created_ = true;
    log("created");
    return std::nullopt;
  }
  void navigate(const std::string& url) override {
    log("navigate " + url);
    // Posted, not called, so the completion reaches the host through the message loop after
    // navigate has returned. Before creation is done, the navigation is only logged.
    if (created_) PostMessageW(window_, WM_APP + 7, 0, 0);
  }
  void execute_script(const std::string& script) override { log("script " + script); }
  void set_bounds(const RECT& r) override {
    log("bounds " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
  }
  void set_scale(double scale) override {
    char text[32];
    std::snprintf(text, sizeof text, "scale %.2f", scale);
    log(text);
  }
  void set_visible(bool visible) override { log(visible ? "show" : "hide"); }
  void focus() override { log("focus"); }
  void close() override { log("close"); }
  std::string root_url() const override { return kWindowsAppOrigin.root_url(); }

 private:
  static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
    auto* self = static_cast<FakeView*>(GetPropW(hwnd, L"LumoraFakeView"));
    if (message == WM_TIMER && wp == kCreatedTimer) {
      KillTimer(hwnd, kCreatedTimer);
      self->created_ = true;
      return 0;
    }
    if (message == WM_APP + 7) {
      self->events_->navigation_completed();
      return 0;
    }
    if (message == WM_COPYDATA) {
      auto* data = reinterpret_cast<COPYDATASTRUCT*>(lp);
      if (data->dwData == kPageMessageTag) {
        // The length comes from cbData, so the text needs no terminating null.
        self->events_->page_message(
            std::string_view(static_cast<const char*>(data->lpData), data->cbData));
        return TRUE;
      }
      if (data->dwData == kDownloadTag) {
        self->download(std::string(static_cast<const char*>(data->lpData), data->cbData));
        return TRUE;
      }
    }
    return CallWindowProcW(self->previous_, hwnd, message, wp, lp);
  }

  void download(const std::string& text) {
    auto first = text.find('\n');
    // Carries a missing first newline over as npos, so the one check below covers both. For
    // "u\na.txt\nhi", first is 1 and second is 7: the name is the 5 characters from 2, and the
    // bytes start at 8. Later newlines belong to the bytes.
    auto second = first == std::string::npos ? first : text.find('\n', first + 1);
    if (second == std::string::npos) return;
    // Ids start at 1, and a cancelled download uses one up too.
    uint64_t id = ++downloads_;
    auto path = events_->download_destination(id, text.substr(0, first),
                                              text.substr(first + 1, second - first - 1));
    if (!path) {
      log("download cancelled");
      return;
    }
    // As the web view does: the bytes go over the path the host gave.
    if (FILE* file = _wfopen(path->c_str(), L"wb")) {
      std::string bytes = text.substr(second + 1);
      std::fwrite(bytes.data(), 1, bytes.size(), file);
      std::fclose(file);
    }
    log("download " + path_utf8(*path));
    events_->download_finished(id, true, "");
  }

  // Opens the file in append mode and closes it for each line, so a test can read the log while
  // the window is still running. Without the variable nothing is written.
  void log(const std::string& line) {
    wchar_t path[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"LUMORA_FAKE_VIEW_LOG", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    if (FILE* file = _wfopen(path, L"ab")) {
      std::fprintf(file, "%s\n", line.c_str());
      std::fclose(file);
    }
  }

  static constexpr UINT_PTR kCreatedTimer = 1;
  HWND window_ = nullptr;
  ShellEvents* events_ = nullptr;
  WNDPROC previous_ = nullptr;
  bool created_ = false;
  uint64_t downloads_ = 0;
};

}  // namespace

std::unique_ptr<WebViewBackend> make_fake_view() { return std::make_unique<FakeView>(); }

}  // namespace lumora::host::windows
