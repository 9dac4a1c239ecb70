// lumora: the desktop window. Reads no arguments of its own.
#include "platform/linux/linux_shell.hpp"

namespace lumora::host::embedded {
const EmbeddedTree& frontend_dist();
}

int main() { return lumora::host::run_linux_host(lumora::host::embedded::frontend_dist()); }
