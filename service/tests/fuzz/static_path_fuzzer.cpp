// Fuzz target: the /static/ path resolution (raw path -> decoded segments -> a file
// strictly inside the files directory). Whatever the path, the answer is a regular file
// inside the root, and never the secret beside it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "common/file_paths.hpp"

namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path base, root, secret;
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "lumora-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    base = pattern;
    root = base / "files";
    secret = base / "jwt-secret";
    fs::create_directories(root / "demo" / "deeper");
    std::ofstream(root / "demo" / "exam.doc") << "{\\rtf1}";
    std::ofstream(root / "demo" / "deeper" / "a b.txt") << "x";
    std::ofstream(root / "初中全科.pdf") << "%PDF-";
    std::ofstream(secret) << "secret";
    std::ofstream(base / "files-secret") << "beside";
    fs::create_symlink(secret, root / "demo" / "link");
    fs::create_symlink("../..", root / "demo" / "up");
    root = fs::canonical(root);
    secret = fs::canonical(secret);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

const Tree& tree() {
  static const Tree t;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Tree& t = tree();
  std::string_view path(reinterpret_cast<const char*>(data), size);
  auto segments = lumora::service::static_segments(path);
  if (!segments) return 0;
  auto file = lumora::service::resolve_below(t.root, *segments);
  if (!file) return 0;
  std::error_code ec;
  fs::path real = fs::canonical(*file, ec);
  if (ec || !fs::is_regular_file(real)) std::abort();
  auto rel = real.lexically_relative(t.root);
  if (rel.empty() || *rel.begin() == ".." || real == t.secret) std::abort();
  return 0;
}
