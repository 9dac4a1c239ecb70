#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::host {

// One file of an embedded directory; `path` is relative to that directory, '/'-separated.
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

// A read-only directory compiled into the executable (see host/cmake/LumoraEmbed.cmake).
struct EmbeddedTree {
  std::string_view name;  // the directory as named in the source tree, for diagnostics
  std::span<const EmbeddedFile> files;
};

// A tree read from disk at run time; `tree` points into `contents`, so keep both together.
class LoadedTree {
 public:
  LoadedTree(std::string name, std::vector<std::pair<std::string, std::string>> contents);
  LoadedTree(const LoadedTree&) = delete;
  LoadedTree& operator=(const LoadedTree&) = delete;
  const EmbeddedTree& tree() const { return tree_; }

 private:
  std::string name_;
  std::vector<std::pair<std::string, std::string>> contents_;
  std::vector<EmbeddedFile> files_;
  EmbeddedTree tree_;
};

// Reads every regular file below `dir` into memory. Throws std::filesystem::filesystem_error.
std::unique_ptr<LoadedTree> read_directory_tree(const std::string& dir);

}  // namespace lumora::host
