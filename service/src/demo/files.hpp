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

// The paper's own document, titled and filled from its record (subject, grade, term), written
// below the files directory on its first request and kept. Nullopt for a folder row and for a
// paper that uses one of the shared documents served as they are.
std::optional<std::filesystem::path> paper_document(const std::filesystem::path& files_dir,
                                                    const Catalogue& catalogue, const Paper& paper);

}  // namespace lumora::service
