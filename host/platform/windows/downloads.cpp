#include "platform/windows/downloads.hpp"

#include <windows.h>
// After windows.h.
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

namespace lumora::host::windows {

namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)) && path && *path) folder = path;
  CoTaskMemFree(path);
  return folder;
}

std::filesystem::path executable_name() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"lumora.exe";
  return std::filesystem::path(path).filename();
}

// Item lists of the shell for a path; freed with the list.
struct ItemList {
  PIDLIST_ABSOLUTE items = nullptr;
  explicit ItemList(const std::filesystem::path& path) {
    if (FAILED(SHParseDisplayName(path.c_str(), nullptr, &items, 0, nullptr))) items = nullptr;
  }
  ~ItemList() { CoTaskMemFree(items); }
};

}  // namespace

std::optional<std::filesystem::path> WinDownloads::named_download_folder() const {
  return known_folder(FOLDERID_Downloads);
}

std::filesystem::path WinDownloads::home_folder() const {
  return known_folder(FOLDERID_Profile).value_or(std::filesystem::path(L"C:\\"));
}

std::filesystem::path WinDownloads::data_folder() const {
  wchar_t app_data[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"AppData", app_data, MAX_PATH);
  std::filesystem::path base =
      length && length < MAX_PATH ? std::filesystem::path(app_data) : home_folder();
  return base / executable_name();
}

CreateResult WinDownloads::create_exclusive(const std::filesystem::path& path) {
  // The web view writes over the path it is given, so the name is made ours first.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return CreateResult::created;
  }
  DWORD error = GetLastError();
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? CreateResult::exists
                                                                     : CreateResult::failed;
}

bool WinDownloads::open_file(const std::filesystem::path& path) {
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

bool WinDownloads::show_file(const std::filesystem::path& path) {
  // Called on a worker: the shell call wants COM on this thread.
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool shown = false;
  {
    ItemList file(path);
    if (file.items) shown = SUCCEEDED(SHOpenFolderAndSelectItems(file.items, 0, nullptr, 0));
  }
  if (SUCCEEDED(init)) CoUninitialize();
  if (shown) return true;
  // No shell to select it in: open the folder at least.
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", path.parent_path().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  return result > 32;
}

}  // namespace lumora::host::windows
