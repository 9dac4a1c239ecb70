// Importing an operator's folder tree into the catalogue, and keeping it in step: each folder
// below the root becomes a folder of the tree, each file a paper whose bytes are copied into
// the files directory's content store ("store/ab/<sha-256>"), so that one content is stored
// once however many folders hold it.
//
// A run compares the tree with what the last run recorded. A file whose size and time are
// unchanged costs a stat. A new or changed file is read once, hashed, copied and checked for
// its type; a file that left its place and shows up elsewhere with the same content keeps its
// paper (id, clicks, orders). Papers whose file is gone, and the demo catalogue, are retired:
// gone from the catalogue, but their rows stay for the orders and logs that name them.
//
// Work is committed in batches, each one transaction that also changes meta's
// `catalogue_version`, so a crash leaves every batch wholly in or out and a re-run finishes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumora::service {

class Db;

struct ImportSettings {
  std::filesystem::path root;       // the tree to import
  std::filesystem::path files_dir;  // holds the content store
  uint64_t max_size = 512ull << 20;
  size_t batch_files = 500;
  bool dry_run = false;
  int64_t now = 0;
};

struct ImportSkip {
  std::string path;  // relative to the root, unreadable bytes written as \xNN
  std::string reason;
};

struct ImportResult {
  size_t added = 0, updated = 0, moved = 0, retired = 0, unchanged = 0;
  size_t folders_added = 0, folders_retired = 0, batches = 0;
  std::vector<ImportSkip> skipped;
  std::vector<std::string> notes;  // contradictions that were still catalogued
};

struct ImportProgress {
  uint64_t files_done = 0, files_total = 0, bytes_done = 0, bytes_total = 0;
};

struct ImportHooks {
  // After each file that had to be read.
  std::function<void(const ImportProgress&)> progress;
  // After each committed batch (1, 2, ...).
  std::function<void(size_t batch)> after_batch;
  // One line per planned change; a dry run writes nothing else.
  std::function<void(const std::string&)> plan;
};

// Throws on a failure that stops the whole run (the root unreadable, the database).
ImportResult import_tree(Db& db, const ImportSettings& settings, const ImportHooks& hooks);

// A name for reports: valid UTF-8 as it is, any other byte as \xNN.
std::string printable_name(std::string_view name);

}  // namespace lumora::service
