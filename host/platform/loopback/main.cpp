// lumora-serve --port N [--log FILE] [--assets DIR]
// The host's asset server and page messages on 127.0.0.1, for browsers and tests.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/host.hpp"
#include "platform/loopback/loopback_shell.hpp"

namespace lumora::host::embedded {
// The asset tree built into the program, served when no --assets folder is given.
const EmbeddedTree& frontend_dist();
}

namespace {

// Returns 2 so that main can return it directly; an unreadable asset folder gives 1 instead.
int usage(const std::string& problem) {
  std::cerr << "lumora-serve: " << problem << "\n"
            << "usage: lumora-serve --port N [--log FILE] [--assets DIR]" << std::endl;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumora::host;
  std::optional<int> port;
  std::string log_path;
  std::string assets_dir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Every option takes a value, so arguments are read in pairs, and this test comes before the
    // name is looked at.
    if (i + 1 >= argc) return usage("missing value for " + arg);
    std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      long parsed = std::strtol(value.c_str(), &end, 10);
      // strtol stops at the first character it cannot use, so "80x" leaves `end` on the x. An
      // empty value would otherwise read as 0, which is a valid request for any free port.
      if (value.empty() || *end != '\0' || parsed < 0 || parsed > 65535)
        return usage("invalid port " + value);
      port = static_cast<int>(parsed);
    } else if (arg == "--log") {
      log_path = value;
    } else if (arg == "--assets") {
      assets_dir = value;
    } else {
      return usage("unknown option " + arg);
    }
  }
  if (!port) return usage("--port is required");

  // Declared before the shell and the host, so the tree is destroyed after both.
  std::unique_ptr<LoadedTree> loaded;
  if (!assets_dir.empty()) {
    try {
      loaded = read_directory_tree(assets_dir);
    } catch (const std::exception& error) {
      std::cerr << "lumora-serve: cannot read " << assets_dir << ": " << error.what() << std::endl;
      return 1;
    }
  }
  LogSink log = [](std::string_view line) { std::cerr << "lumora-serve: " << line << std::endl; };
  LoopbackShell shell(*port, log_path, log);
  Host host(shell, loaded ? loaded->tree() : embedded::frontend_dist(), log);
  return host.run();
}
