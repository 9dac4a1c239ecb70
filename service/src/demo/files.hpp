// The real documents behind the demo catalogue, generated into the files directory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lumora::service {

// Writes any demo file (and the default avatar) that is missing, so a later start
// restores what went missing; returns each demo file's size by relative path.
std::map<std::string, size_t> ensure_demo_files(const std::filesystem::path& files_dir);

class Catalogue;
struct Paper;

// The paper's own document, titled and filled from its record (subject, grade, term): where
// it is kept below the files directory, and whether it has been written yet. Nullopt for a
// folder row and for a paper that uses one of the shared documents served as they are.
struct PaperDocument {
  std::filesystem::path path;
  bool written = false;
};
std::optional<PaperDocument> paper_document(const std::filesystem::path& files_dir,
                                            const Catalogue& catalogue, const Paper& paper);

// Writes the paper's own document unless it is there already; a reader meanwhile sees the
// whole file or none. Generation is not safe on two threads at once: the service runs it on
// one worker of its own.
void write_paper_document(const PaperDocument& document, const Catalogue& catalogue,
                          const Paper& paper);

}  // namespace lumora::service
