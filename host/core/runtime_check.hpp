#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora::host {

// Oldest web-view runtime the host works with.
inline constexpr std::string_view kMinimumRuntimeVersion = "94.0.992.31";
// Microsoft's published address of the Evergreen bootstrapper.
inline constexpr std::string_view kDefaultBootstrapperUrl =
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
// File name of the downloaded bootstrapper in the user's temporary directory.
inline constexpr std::string_view kBootstrapperFileName = "MicrosoftEdgeWebview2Setup.exe";

// Compares dotted versions component by component (missing components count as 0).
// Returns <0, 0 or >0; nullopt when either string is not digits separated by single dots.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// What the platform does for the runtime check; every call happens before any window exists.
class RuntimeCheckPort {
 public:
  struct VersionQuery {
    std::optional<std::string> error;    // the query itself failed
    std::optional<std::string> version;  // nullopt: no runtime installed
  };
  struct Outcome {
    std::optional<std::string> error;  // could not be done; the text for the error box
    int exit_code = 0;                 // run_and_wait only
  };

  virtual ~RuntimeCheckPort() = default;
  virtual VersionQuery installed_version() = 0;
  // An OK/Cancel box without icon; true only for OK.
  virtual bool ask_ok_cancel(const std::string& title, const std::string& text) = 0;
  virtual void error_box(const std::string& title, const std::string& text) = 0;
  virtual std::string temp_directory() = 0;
  // Writes the body at `url` to `path`, created or truncated.
  virtual Outcome download(const std::string& url, const std::string& path) = 0;
  // Starts `path` without arguments and waits for it to end.
  virtual Outcome run_and_wait(const std::string& path) = 0;
  virtual Outcome remove_file(const std::string& path) = 0;
};

enum class RuntimeStatus { ok, update_required, installation_required };

// A malformed version reads as too old: reinstalling is what repairs it.
RuntimeStatus runtime_status(const std::optional<std::string>& installed);

// Makes sure a usable runtime is installed, offering to install one. Returns the start-up
// error, or nullopt when start-up goes on (also after an installer that failed).
std::optional<std::string> check_runtime(RuntimeCheckPort& port,
                                         const std::string& bootstrapper_url);

}  // namespace lumora::host
