/*
 * Reads a directory into memory and presents it through the same view type as a tree compiled into
 * the executable, so users of a tree need not know which kind they have.
 */
#include "core/embedded_tree.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace lumora::host {

LoadedTree::LoadedTree(std::string name, std::vector<std::pair<std::string, std::string>> contents)
    : name_(std::move(name)), contents_(std::move(contents)) {
  files_.reserve(contents_.size());
  // The views point into the member, not the moved-from parameter. contents_ must not change after
  // this, or they would dangle.
  for (const auto& [path, data] : contents_) files_.push_back({path, data});
  tree_ = {name_, files_};
}

std::unique_ptr<LoadedTree> read_directory_tree(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::pair<std::string, std::string>> contents;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) throw fs::filesystem_error("cannot read", entry.path(), std::error_code());
    std::ostringstream data;
    data << in.rdbuf();
    // generic_string gives the '/' separators that tree paths use on every platform.
    contents.emplace_back(fs::relative(entry.path(), dir).generic_string(), data.str());
  }
  // Walk order decides ties when looking for the asset root; make it stable.
  std::sort(contents.begin(), contents.end());
  return std::make_unique<LoadedTree>(dir, std::move(contents));
}

}  // namespace lumora::host
