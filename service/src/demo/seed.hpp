// The demo catalogue written on first start: folders, papers named like real exam
// papers, the handful of real files they share, categories and packages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lumora::service {

class Db;

// A generated file below the files directory that many papers share.
struct DemoFile {
  std::string rel_path;
  std::string style;  // file kind: "pdf", "docx", ...
  std::string group;  // the subjects whose papers use it ("" for all)
  // A template for the kind: each paper using it gets its own document, written from its
  // record. The others (the long, the font-less and the full documents) are served as they are.
  bool per_paper = true;
};
const std::vector<DemoFile>& demo_files();

// Writes the catalogue when the database holds none yet; later starts keep the one they
// find. `sizes` gives the byte size of each demo file by its relative path.
void seed_demo_catalogue(Db& db, const std::map<std::string, size_t>& sizes, size_t papers,
                         bool papers_given, int64_t now);

}  // namespace lumora::service
