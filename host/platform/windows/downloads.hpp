#pragma once

#include "core/shell.hpp"

namespace lumora::host::windows {

// Where downloads go on Windows and how saved files are opened and shown: the Downloads known
// folder, the shell's default handler, and Explorer with the file selected.
class WinDownloads : public DownloadPlatform {
 public:
  std::optional<std::filesystem::path> named_download_folder() const override;
  std::filesystem::path home_folder() const override;
  // %AppData%\<executable file name>, beside the web view's own data.
  std::filesystem::path data_folder() const override;
  CreateResult create_exclusive(const std::filesystem::path& path) override;
  bool open_file(const std::filesystem::path& path) override;
  bool show_file(const std::filesystem::path& path) override;
};

}  // namespace lumora::host::windows
