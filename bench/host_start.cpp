// lumora's Linux backend with the benchmark page embedded; quits after the first load.
#include "platform/linux/linux_shell.hpp"

namespace lumora::host::embedded {
const EmbeddedTree& bench_page();
}

int main() {
  return lumora::host::run_linux_host(lumora::host::embedded::bench_page(),
                                      {.quit_after_first_load = true});
}
