// Fuzz target: the asset path normaliser, and the asset server answering that path.
// The normalised path never climbs out of the root, and the server answers any path with
// bytes of its own tree or with an error status, never with anything else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/asset_server.hpp"

namespace {

using lumora::host::AssetServer;
using lumora::host::EmbeddedFile;
using lumora::host::EmbeddedTree;
using lumora::host::normalise_asset_path;

// Aborting is what makes libFuzzer record the input as a failure; a plain return would let it
// pass.
void require(bool holds, const char* what, std::string_view input) {
  if (holds) return;
  std::fprintf(stderr, "asset path fuzzer: %s for input of %zu bytes\n", what, input.size());
  std::abort();
}

// "." or '/'-joined segments, none of them empty, "." or "..".
bool is_normal(std::string_view path) {
  if (path == ".") return true;
  if (path.empty()) return false;
  size_t start = 0;
  // `<=` gives a trailing slash its own turn: `a/` leaves `start` at 2, equal to the size, and the
  // empty last segment is rejected. For `a`, `start` becomes 2, past the size of 1, and the loop
  // ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

const std::vector<EmbeddedFile>& files() {
  // `secret.txt` sits outside `site/`, so a non-HTML reply carrying its text fails the root check.
  static const std::vector<EmbeddedFile> list = {
      {"site/index.html", "<!DOCTYPE html><html><head><title>t</title></head><body></body></html>"},
      {"site/assets/app.js", "console.log(1)"},
      {"site/assets/deep/style.css", "body{}"},
      {"secret.txt", "outside the root"},
  };
  return list;
}

std::string rooted(std::string_view path) {
  // With braces in place of the parentheses this would be a two-character string.
  std::string out(1, '/');
  out.append(path);
  return out;
}

const lumora::host::PageScripts kScripts{"/*bridge*/", "/*runtime*/"};

const AssetServer& server() {
  // Both statics are built on the first call, `tree` before the server that uses it, and then
  // serve all later inputs.
  static const EmbeddedTree tree{"fuzz", files()};
  static const auto instance = AssetServer::create(tree, kScripts);
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string normal = normalise_asset_path(input);
  require(is_normal(normal), "not a normal path", input);
  // Fails if one pass can leave behind something that a second pass would still collapse.
  require(normalise_asset_path(normal) == normal, "normalising twice changes the path", input);
  require(normalise_asset_path(rooted(input)) == normal, "a leading slash matters", input);

  lumora::host::Request request;
  request.path = rooted(input);
  auto response = server().serve(request);
  switch (response.status) {
    case 200:
    case 404:
    case 500:
      break;
    default:
      require(false, "unexpected status", input);
  }
  // HTML replies skip the byte comparison; other 200 replies must equal a host script or a file
  // under `site/`.
  if (response.status == 200 && response.header("Content-Type") != "text/html; charset=utf-8") {
    bool from_root = response.body == kScripts.bridge || response.body == kScripts.runtime;
    for (const auto& file : files())
      from_root |= file.path.starts_with("site/") && response.body == file.data;
    require(from_root, "served bytes that are neither a file under the root nor a host script",
            input);
  }
  return 0;
}
