#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "core/shell.hpp"

namespace lumora::host::windows {

// The web view inside the Win32 window: WebView2 in the program, a fake in window tests.
// Every call happens on the UI thread; events go to the ShellEvents given to create().
class WebViewBackend {
 public:
  virtual ~WebViewBackend() = default;
  // Creates the view as a child of `window`; returns an error text when it cannot.
  virtual std::optional<std::string> create(HWND window, ShellEvents& events) = 0;
  virtual void navigate(const std::string& url) = 0;
  virtual void execute_script(const std::string& script) = 0;
  virtual void set_bounds(const RECT& bounds) = 0;
  // Device pixels per layout pixel: the window's monitor DPI over 96.
  virtual void set_scale(double scale) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void focus() = 0;
  virtual void close() = 0;
  // The page's URL scheme and host: "http://lumora.localhost".
  virtual std::string root_url() const = 0;
};

}  // namespace lumora::host::windows
