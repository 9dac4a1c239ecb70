/*
 * Finds an unused file name by probing the file system and counting up from 1, without creating or
 * reserving the name it returns.
 */
#include "platform/windows/download_path.hpp"

#include <windows.h>

namespace lumora::host::windows {

namespace {
bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
}  // namespace

std::wstring free_download_path(const std::wstring& path) {
  if (!exists(path)) return path;
  size_t name = path.find_last_of(L"\\/");
  name = name == std::wstring::npos ? 0 : name + 1;
  size_t dot = path.find_last_of(L'.');
  // ".profile" is all name; the number goes before an extension only.
  if (dot == std::wstring::npos || dot <= name) dot = path.size();
  // Only the last extension is split off: "a.tar.gz" becomes "a.tar (1).gz".
  std::wstring stem = path.substr(0, dot), ext = path.substr(dot);
  for (int n = 1; n < 10000; ++n) {
    std::wstring candidate = stem + L" (" + std::to_wstring(n) + L")" + ext;
    if (!exists(candidate)) return candidate;
  }
  return {};
}

}  // namespace lumora::host::windows
