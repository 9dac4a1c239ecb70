#pragma once

#include <string>

namespace lumora::host::windows {

// The first of "name.ext", "name (1).ext", "name (2).ext", ... in the same folder that does not
// exist yet, so a download never replaces a file; empty when all are taken.
std::wstring free_download_path(const std::wstring& path);

}  // namespace lumora::host::windows
