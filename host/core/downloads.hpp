#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Downloads the page hands to the web view: where they are saved, and which saved files the page
// may later ask the host to open or show. The page names a download by its entry, never by a
// path; only files this host saved in this profile are ever opened.
namespace lumora::host {

// UTF-8 text <-> path, the same on every platform (a plain std::string would be read in the
// Windows code page).
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

// The folder downloads go to: the one the system names (XDG DOWNLOAD, the Downloads known
// folder), unless it names none, or the home folder itself, where a download would be lost among
// the user's dot files; then <home>/Downloads.
std::filesystem::path download_folder(const std::optional<std::filesystem::path>& named,
                                      const std::filesystem::path& home);

// The file name a suggested one is saved under: its last path component, with characters no
// file system of ours accepts replaced by "_", "download" when nothing usable is left.
std::string safe_file_name(std::string_view suggested);

enum class CreateResult { created, exists, failed };
using CreateExclusive = std::function<CreateResult(const std::filesystem::path&)>;

// Reserves "name.ext", then "name (1).ext", "name (2).ext", ... in `folder` through `create`,
// which must fail for a name that is taken, so that an existing file is never replaced.
// Nothing when no name could be reserved.
std::optional<std::filesystem::path> reserve_unique_path(const std::filesystem::path& folder,
                                                         std::string_view suggested,
                                                         const CreateExclusive& create);

// Entries are the page's own names: short, and plain enough to pass through logs and scripts.
bool is_entry_name(std::string_view entry);

struct SavedDownload {
  std::string entry;
  std::filesystem::path path;
  int64_t size = 0;
  int64_t time = 0;  // seconds since the epoch
};

// How a download the page announced ended, once both ends are known.
struct DownloadOutcome {
  std::string entry;
  bool saved = false;
  std::filesystem::path path;
  int64_t size = 0;
  std::string reason;
};

// The host's list of downloads: those in flight, matched to the page's entries by the URL the
// page hands the bytes over at (the announcement and the web view's download may come in
// either order), and the files saved for entries, newest first, at most `capacity`.
// Thread-safe.
class DownloadRegistry {
 public:
  explicit DownloadRegistry(size_t capacity = 100) : capacity_(capacity) {}

  // Reads the saved list from `file` and keeps it there from now on; a missing or unreadable
  // file is an empty list.
  void load(const std::filesystem::path& file);

  // The web view started download `id` of `url`, to be saved at `path`.
  void started(uint64_t id, const std::string& url, const std::filesystem::path& path);
  // Download `id` ended; its outcome when the page has announced it already.
  std::optional<DownloadOutcome> finished(uint64_t id, bool saved, const std::string& reason,
                                          int64_t now);
  // The page hands entry `entry` over at `url`; the outcome when it has ended already.
  std::optional<DownloadOutcome> expect(const std::string& entry, const std::string& url,
                                        int64_t now);

  std::optional<SavedDownload> find(std::string_view entry) const;
  bool forget(std::string_view entry);
  // Newest first.
  std::vector<SavedDownload> saved() const;

 private:
  struct InFlight {
    std::string url;
    std::filesystem::path path;
  };
  std::optional<DownloadOutcome> claim(const std::string& entry, DownloadOutcome outcome,
                                       int64_t now);
  void store() const;

  mutable std::mutex mutex_;
  size_t capacity_;
  std::filesystem::path file_;
  std::map<uint64_t, InFlight> in_flight_;
  std::map<std::string, std::string> expected_;       // url -> entry
  std::map<std::string, DownloadOutcome> unclaimed_;  // url -> ended, not yet announced
  std::vector<SavedDownload> saved_;                  // newest first
};

// What the host tells the page about an entry, as the payload of its "download" event.
nlohmann::json outcome_event(const DownloadOutcome& outcome);

}  // namespace lumora::host
