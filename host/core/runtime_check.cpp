/*
 * Decides whether start-up can go on with the installed web-view runtime and, if it is missing or
 * too old, offers to install one. check_runtime grades the version through runtime_status and
 * compare_versions, then downloads, runs and deletes the bootstrapper in that order. Dialogs,
 * files and processes are reached only through the port, so the sequence itself is free of
 * platform calls.
 */
#include "core/runtime_check.hpp"

#include <cstdint>
#include <vector>

#include "core/settings.hpp"

namespace lumora::host {

namespace {

// "94.0" gives {94, 0}. An empty component is refused, which rules out "", "1..2" and a trailing
// dot as in "1.".
std::optional<std::vector<uint64_t>> parse_version(std::string_view text) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    auto part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // Nine digits keep every component far from overflow; real components have at most five.
    if (part.empty() || part.size() > 9) return std::nullopt;
    uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto left = parse_version(a);
  auto right = parse_version(b);
  if (!left || !right) return std::nullopt;
  for (size_t i = 0; i < std::max(left->size(), right->size()); ++i) {
    uint64_t l = i < left->size() ? (*left)[i] : 0;
    uint64_t r = i < right->size() ? (*right)[i] : 0;
    if (l != r) return l < r ? -1 : 1;
  }
  return 0;
}

RuntimeStatus runtime_status(const std::optional<std::string>& installed) {
  if (!installed) return RuntimeStatus::installation_required;
  auto order = compare_versions(*installed, kMinimumRuntimeVersion);
  return order && *order >= 0 ? RuntimeStatus::ok : RuntimeStatus::update_required;
}

std::optional<std::string> check_runtime(RuntimeCheckPort& port,
                                         const std::string& bootstrapper_url) {
  auto query = port.installed_version();
  // A failed query is returned without a box, as is the user's refusal below; later failures go
  // through `fail`, which shows one first.
  if (query.error) return query.error;
  auto status = runtime_status(query.version);
  if (status == RuntimeStatus::ok) return std::nullopt;

  auto text = startup_message(status == RuntimeStatus::update_required ? "UpdateRequired"
                                                                       : "InstallationRequired");
  if (!port.ask_ok_cancel(std::string(startup_message("MissingRequirements")), std::string(text)))
    return std::string(startup_message("Webview2NotInstalled"));

  const std::string error_title(startup_message("Error"));
  std::string directory = port.temp_directory();
  // An empty directory gets no separator, which leaves a bare file name relative to the current
  // directory.
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') directory += '\\';
  std::string path = directory + std::string(kBootstrapperFileName);
  auto fail = [&](const std::string& error) {
    port.error_box(error_title, error);
    return std::optional<std::string>(error);
  };
  if (auto got = port.download(bootstrapper_url, path); got.error) {
    // A partial download must not stay behind as an executable.
    port.remove_file(path);
    return fail(*got.error);
  }
  auto run = port.run_and_wait(path);
  if (run.error) {
    // The outcome of this removal is ignored so that the reason the installer did not run is what
    // gets reported.
    port.remove_file(path);
    return fail(*run.error);
  }
  // Removal comes before the exit code is looked at, so the file is deleted whether or not the
  // installer succeeded. If it cannot be deleted, start-up ends with that error.
  if (auto removed = port.remove_file(path); removed.error) return fail(*removed.error);
  if (run.exit_code != 0)
    port.error_box(error_title, std::string(startup_message("FailedToInstall")));
  return std::nullopt;
}

}  // namespace lumora::host
