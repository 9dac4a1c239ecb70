#pragma once

#include "core/runtime_check.hpp"

namespace lumora::host::windows {

// The runtime check on Win32: system message boxes, WinHTTP, the shell.
class WinRuntimeCheckPort : public RuntimeCheckPort {
 public:
  VersionQuery installed_version() override;
  bool ask_ok_cancel(const std::string& title, const std::string& text) override;
  void error_box(const std::string& title, const std::string& text) override;
  std::string temp_directory() override;
  Outcome download(const std::string& url, const std::string& path) override;
  Outcome run_and_wait(const std::string& path) override;
  Outcome remove_file(const std::string& path) override;
};

// The bootstrapper's address: LUMORA_WEBVIEW2_BOOTSTRAPPER_URL when set, else Microsoft's.
std::string bootstrapper_url();

}  // namespace lumora::host::windows
