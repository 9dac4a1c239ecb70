// Lumora.exe: the desktop window on Windows. Reads no arguments of its own.
#include <windows.h>

#include <iostream>

#include "core/host.hpp"
#include "core/runtime_check.hpp"
#include "platform/windows/runtime_check_port.hpp"
#include "platform/windows/webview2_backend.hpp"
#include "platform/windows/win_shell.hpp"

namespace lumora::host::embedded {
const EmbeddedTree& frontend_dist();
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace lumora::host;
  // DPI awareness has to be in place before the process creates any window, and the runtime check
  // below can already show message boxes.
  if (!windows::make_dpi_aware()) {
    std::cerr << "Error: the process could not be made DPI-aware" << std::endl;
    return 1;
  }
  windows::WinRuntimeCheckPort port;
  // Runs before the shell and its WebView2 backend exist, because they depend on an installed
  // runtime. A returned text is an error.
  if (auto error = check_runtime(port, windows::bootstrapper_url())) {
    std::cerr << "Error: " << *error << std::endl;
    return 1;
  }
  windows::WinShell shell(windows::make_webview2_backend());
  Host host(shell, embedded::frontend_dist());
  return host.run();
}
