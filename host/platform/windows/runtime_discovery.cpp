/*
 * Works out which WebView2 runtime applies and what version it has. find_runtime picks a folder,
 * client_dll turns it into the path of the browser DLL, and installed_runtime_version chains the
 * two before reading that DLL's version. Lookups that fail give an empty result and no reason, so
 * an unreadable registry key looks the same as an absent runtime.
 */
#include "platform/windows/runtime_discovery.hpp"

#include <windows.h>

#include <vector>

#include "platform/windows/utf.hpp"

namespace lumora::host::windows {

namespace {

// The Evergreen runtime's update client id, and the value that names its folder.
constexpr wchar_t kClientStateKey[] =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kFolderValue[] = L"EBWebView";

std::optional<std::wstring> read_folder_value(HKEY root, REGSAM view) {
  HKEY key;
  if (RegOpenKeyExW(root, kClientStateKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0, size = 0;
  std::optional<std::wstring> folder;
  // The first query, without a buffer, only yields the type and the size in bytes; the second
  // reads the data.
  if (RegQueryValueExW(key, kFolderValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size >= sizeof(wchar_t)) {
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegQueryValueExW(key, kFolderValue, nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                         &size) == ERROR_SUCCESS) {
      // Registry strings may be stored with or without a terminator. Four characters stored with
      // one take 10 bytes, giving a length of 5 that is cut back to 4 here.
      value.resize(wcsnlen(value.c_str(), value.size()));
      if (!value.empty()) folder = value;
    }
  }
  RegCloseKey(key);
  return folder;
}

bool is_file(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<RuntimeLocation> find_runtime() {
  wchar_t override_folder[MAX_PATH * 2];
  DWORD length = GetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", override_folder,
                                         static_cast<DWORD>(std::size(override_folder)));
  // A value too long for the buffer is ignored like an unset one. The folder is not checked here;
  // installed_runtime_version looks for the DLL in it.
  if (length > 0 && length < std::size(override_folder))
    return RuntimeLocation{std::wstring(override_folder, length), kFixedVersionRuntime};
  // A runtime the user installed wins over the machine's; the machine-wide install is
  // recorded in the 32-bit registry view.
  auto folder = read_folder_value(HKEY_CURRENT_USER, 0);
  if (!folder) folder = read_folder_value(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
  if (!folder) return std::nullopt;
  return RuntimeLocation{*folder, kInstalledRuntime};
}

std::wstring client_dll(const std::wstring& folder) {
  std::wstring path = folder;
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path + L"EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

std::optional<std::string> file_version(const std::wstring& path) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return std::nullopt;
  // info will point into data, so it is valid only as long as that vector lives.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT info_size = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &info_size) || !info ||
      info_size < sizeof(VS_FIXEDFILEINFO))
    return std::nullopt;
  // Each 32-bit half holds two 16-bit numbers: 0x00780000 and 0x08A2005B give "120.0.2210.91".
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
         std::to_string(LOWORD(info->dwFileVersionLS));
}

RuntimeCheckPort::VersionQuery installed_runtime_version() {
  RuntimeCheckPort::VersionQuery query;
  auto runtime = find_runtime();
  if (!runtime) return query;
  // A recorded folder without the runtime's DLL (half uninstalled) counts as none.
  auto dll = client_dll(runtime->folder);
  if (!is_file(dll)) return query;
  query.version = file_version(dll);
  // The DLL is there but carries no readable version: too old to trust, so offer an update.
  if (!query.version) query.version = "0.0.0.0";
  return query;
}

}  // namespace lumora::host::windows
