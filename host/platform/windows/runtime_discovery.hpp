#pragma once

#include <optional>
#include <string>

#include "core/runtime_check.hpp"

// Finds the installed Evergreen web-view runtime the way the published loader does, without
// its DLL: the WEBVIEW2_BROWSER_EXECUTABLE_FOLDER override, else the EdgeUpdate client-state
// value naming the runtime's folder (per user, then machine-wide); the version is that of the
// runtime's embedded browser DLL.
namespace lumora::host::windows {

// The runtime types the entry point takes: the installed Evergreen runtime, or a fixed-version
// runtime that the override names.
inline constexpr int kInstalledRuntime = 0;
inline constexpr int kFixedVersionRuntime = 1;

struct RuntimeLocation {
  std::wstring folder;  // "...\EdgeWebView\Application\120.0.2210.91"
  int type = kInstalledRuntime;
  bool operator==(const RuntimeLocation&) const = default;
};
std::optional<RuntimeLocation> find_runtime();
// The DLL whose exported entry point creates environments.
std::wstring client_dll(const std::wstring& folder);
// "a.b.c.d" from a file's version resource; nullopt when it has none.
std::optional<std::string> file_version(const std::wstring& path);

RuntimeCheckPort::VersionQuery installed_runtime_version();

}  // namespace lumora::host::windows
