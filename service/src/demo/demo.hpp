// The demo catalogue generated on first start: folders, papers named like real exam
// papers, the handful of real files they share, categories and packages.
#pragma once

#include <cstddef>
#include <filesystem>

namespace lumora::service {

class Db;

// Generates everything when the database holds no catalogue yet; later starts reuse it
// (and restore any generated file that went missing).
void ensure_demo_data(Db& db, const std::filesystem::path& files_dir, size_t papers,
                      bool papers_given);

}  // namespace lumora::service
