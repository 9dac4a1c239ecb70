// The Linux backend with the window-test pages embedded; its title follows the page title so
// the tests can read the page's state.
#include "platform/linux/linux_shell.hpp"

namespace lumora::host::embedded {
const EmbeddedTree& window_fixture();
}

int main() {
  return lumora::host::run_linux_host(lumora::host::embedded::window_fixture(),
                                      {.title_follows_page = true});
}
