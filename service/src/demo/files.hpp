// The real documents behind the demo catalogue, generated into the files directory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>

namespace lumora::service {

// Writes any demo file (and the default avatar) that is missing, so a later start
// restores what went missing; returns each demo file's size by relative path.
std::map<std::string, size_t> ensure_demo_files(const std::filesystem::path& files_dir);

}  // namespace lumora::service
