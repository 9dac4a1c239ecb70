// The paper catalogue held in memory: the folder tree, every paper and the shared
// files behind them, with an n-gram index so keyword searches stay fast at scale.
// It is read from the database at start; papers and folders do not change while running.
// Retired papers and folders (see store/import.hpp) are left out.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumora::service {

class Locked;

struct Folder {
  int64_t id = 0;
  int64_t parent_id = 0;
  std::string name;
  std::string path;  // "初中全科/数学/七年级/上学期"
  std::vector<size_t> children;
  size_t depth = 0;
  // Pre-order numbering: a folder's subtree is [order_in, order_out).
  size_t order_in = 0, order_out = 0;
  // Positions (newest first) of the papers in this folder and below.
  std::vector<uint32_t> papers_below;
};

struct Blob {
  int64_t id = 0;
  std::string rel_path;  // below the files directory
  std::string style;
  uint64_t size = 0;
  std::string bytes;  // held for the generated documents; empty for imported ones
  // An imported file, kept in the content store and read from disk when served.
  bool in_store() const { return rel_path.rfind("store/", 0) == 0; }
};

struct Paper {
  int64_t id = 0;
  std::string file_name;
  std::string lower_name;
  size_t folder = 0;  // index into folders()
  std::string style;
  int64_t blob_id = 0;
  int64_t create_time = 0;
  std::string create_time_text;
  std::string size_text;
  std::string json_text;  // the record as the list sends it, serialised once
};

class Catalogue {
 public:
  void load(Locked& db, const std::filesystem::path& files_dir);

  struct Page {
    size_t total = 0;
    std::vector<const Paper*> rows;
  };
  // Papers of a folder and everything below it ("" for all) whose name contains the
  // keyword (ASCII case-insensitive), newest first.
  Page list(std::string_view folder_path, std::string_view keyword, size_t offset,
            size_t limit) const;

  const Paper* by_id(int64_t id) const;
  const Paper* by_location(std::string_view folder_path, std::string_view file_name) const;
  const Blob* blob(int64_t id) const;
  // A place whose paper was retired (its file removed) and that no paper holds now.
  bool retired(std::string_view folder_path, std::string_view file_name) const;
  const std::vector<Folder>& folders() const { return folders_; }
  const std::vector<Paper>& papers() const { return papers_; }
  // Second-level folders: the categories of the dashboard.
  std::vector<size_t> categories() const;
  // The newest papers below a folder; folder rows are left out.
  std::vector<const Paper*> newest_below(size_t folder, size_t count) const;
  size_t count_since(int64_t since) const;

  nlohmann::json tree() const;
  static nlohmann::json paper_json(const Paper& paper, const Folder& folder);
  nlohmann::json paper_json(const Paper& paper) const {
    return paper_json(paper, folders_[paper.folder]);
  }
  static std::string normalise_path(std::string_view path);

 private:
  static constexpr size_t kSearchCacheSize = 512;
  std::vector<uint32_t> search(const Folder* scope, const std::string& needle) const;
  nlohmann::json node_json(size_t index) const;
  std::vector<Folder> folders_;
  std::unordered_map<std::string, size_t> folder_by_path_;
  std::vector<Paper> papers_;  // newest first
  std::unordered_map<int64_t, size_t> paper_by_id_;
  std::unordered_map<std::string, size_t> paper_by_location_;
  std::unordered_map<int64_t, Blob> blobs_;
  std::unordered_set<std::string> retired_;
  // Code point unigrams and bigrams of the lower-cased names -> ascending paper positions.
  std::unordered_map<uint64_t, std::vector<uint32_t>> grams_;
  mutable std::mutex cache_mutex_;
  mutable std::unordered_map<std::string, std::shared_ptr<const std::vector<uint32_t>>> cache_;
  mutable std::deque<std::string> cache_order_;
};

}  // namespace lumora::service
