// lumora-window-test.exe: the Windows host over a web view that draws nothing, with the
// window-test pages embedded. No runtime check: the window is what these tests look at.
#include <windows.h>

#include "core/host.hpp"
#include "platform/windows/fake_view.hpp"
#include "platform/windows/win_shell.hpp"

namespace lumora::host::embedded {
const EmbeddedTree& window_fixture();
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  using namespace lumora::host;
  if (!windows::make_dpi_aware()) return 1;
  windows::WinShell shell(windows::make_fake_view());
  Host host(shell, embedded::window_fixture());
  return host.run();
}
