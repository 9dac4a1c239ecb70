// The benchmarks' WebKitGTK side (the catalogue and the viewer): the shipped Linux window (its
// web view, settings, compositing choice and 1400 x 800 size) over a web client built for the
// bench's service and read from disk, served at the app's own origin by the app's own asset
// server. A probe in a world of its own adds the bench's driver script, served by the bench
// itself, to each page of the app; the driver runs in the page's own world and sends its
// figures back over HTTP (bench/window.mjs).
//
//   bench-window <web client directory> <driver script URL>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/embedded_tree.hpp"
#include "platform/linux/linux_shell.hpp"

namespace {

std::string js_string(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench-window <web client directory> <driver script URL>\n");
    return 2;
  }
  std::unique_ptr<lumora::host::LoadedTree> client;
  try {
    client = lumora::host::read_directory_tree(argv[1]);
  } catch (const std::filesystem::filesystem_error& error) {
    std::fprintf(stderr, "bench-window: %s\n", error.what());
    return 1;
  }
  std::string url(argv[2]);
  if (url.find_first_of("'\\\n") != std::string::npos) return 2;
  const std::string probe =
      "(() => { const s = document.createElement('script'); s.src = " + js_string(url) +
      "; document.head.appendChild(s); })();";
  return lumora::host::run_linux_host(client->tree(), {.probe_script = probe});
}
