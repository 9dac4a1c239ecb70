/*
 * Turns a suggested name into a usable file name, reserves it in a folder, and records which files
 * were saved for which entries. The registry joins two reports that share a URL, the end of a
 * download and the page's announcement of an entry. Whichever comes second finds the first one
 * waiting and goes through claim(), which labels the outcome and, for a saved file, updates the
 * list and writes it to disk. The public methods take the mutex; claim() and store() rely on their
 * caller holding it, as the mutex is not recursive.
 */
#include "core/downloads.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

namespace lumora::host {

namespace fs = std::filesystem;

namespace {

// Never more than this many announcements or ended downloads wait for their other half: a page
// that announces and never hands over must not grow the host.
constexpr size_t kWaitingLimit = 32;

// The maps are ordered by URL, so the entry dropped is the one with the lowest URL, not the
// oldest.
template <typename Map>
void trim_waiting(Map& map) {
  while (map.size() > kWaitingLimit) map.erase(map.begin());
}

// Windows reserves these names in any letter case. "com1" is caught, while "COM0" and "COM10" are
// ordinary names.
bool is_reserved_device_name(std::string_view stem) {
  std::string upper(stem);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  static constexpr std::array<std::string_view, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
  if (std::find(kPlain.begin(), kPlain.end(), upper) != kPlain.end()) return true;
  return upper.size() == 4 && (upper.rfind("COM", 0) == 0 || upper.rfind("LPT", 0) == 0) &&
         upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

fs::path utf8_path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_utf8(const fs::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path download_folder(const std::optional<fs::path>& named, const fs::path& home) {
  // Appending an empty component gives both sides a trailing separator, so "/home/u" and
  // "/home/u/" compare equal. The comparison is textual; symbolic links are not followed.
  auto same = [](const fs::path& a, const fs::path& b) {
    return a.lexically_normal() / "" == b.lexically_normal() / "";
  };
  if (named && !named->empty() && !same(*named, home)) return *named;
  return home / "Downloads";
}

std::string safe_file_name(std::string_view suggested) {
  // Both separators count on every platform, so "..\..\a.txt" is reduced to "a.txt" and cannot
  // climb out of the folder.
  auto slash = suggested.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  for (char& c : name) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are left alone, which keeps UTF-8 names whole.
    if (u < 0x20 || u == 0x7f || std::string_view("<>:\"|?*").find(c) != std::string_view::npos)
      c = '_';
  }
  // Windows drops trailing dots and spaces, which would make two names one.
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  while (!name.empty() && name.front() == ' ') name.erase(name.begin());
  // Suggestions such as "dir/" or "..." arrive here empty.
  if (name.empty() || name == "." || name == "..") return "download";
  // The name is tested up to its first dot, because Windows reserves device names with an
  // extension too: "con.tar.gz" becomes "_con.tar.gz".
  if (is_reserved_device_name(name.substr(0, name.find('.')))) name = "_" + name;
  return name;
}

std::optional<fs::path> reserve_unique_path(const fs::path& folder, std::string_view suggested,
                                            const CreateExclusive& create) {
  std::string name = safe_file_name(suggested);
  // The last dot counts, so "a.tar.gz" is numbered as "a.tar (1).gz".
  auto dot = name.rfind('.');
  // ".profile" is all name: a number goes in front of an extension only.
  bool has_ext = dot != std::string::npos && dot > 0;
  std::string stem = has_ext ? name.substr(0, dot) : name;
  std::string ext = has_ext ? name.substr(dot) : "";
  // The plain name is tried first, then numbers up to 9999; the bound ends the search in a folder
  // where all of them are taken.
  for (int n = 0; n < 10000; ++n) {
    fs::path candidate =
        folder / utf8_path(n == 0 ? name : stem + " (" + std::to_string(n) + ")" + ext);
    // Testing and claiming are one call, which leaves no gap for another program to take the name.
    // A failure other than a taken name ends the search at once.
    switch (create(candidate)) {
      case CreateResult::created:
        return candidate;
      case CreateResult::exists:
        continue;
      case CreateResult::failed:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

bool is_entry_name(std::string_view entry) {
  return !entry.empty() && entry.size() <= 64 &&
         std::all_of(entry.begin(), entry.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

void DownloadRegistry::load(const fs::path& file) {
  std::lock_guard lock(mutex_);
  // Set before the file is read, so later changes are stored there even when it does not exist
  // yet.
  file_ = file;
  saved_.clear();
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, malformed text yields a discarded value, which the array test
  // below rejects.
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!json.is_array()) return;
  for (const auto& item : json) {
    if (!item.is_object() || !item.contains("entry") || !item["entry"].is_string() ||
        !item.contains("path") || !item["path"].is_string())
      continue;
    std::string entry = item["entry"];
    std::string path = item["path"];
    // Entry names are checked again here, since the file may have been changed outside the host. A
    // rejected item is skipped and the others are kept.
    if (!is_entry_name(entry) || path.empty()) continue;
    saved_.push_back(
        {entry, utf8_path(path), item.value("size", int64_t{0}), item.value("time", int64_t{0})});
    // The file is newest first, so stopping at the capacity drops the oldest items.
    if (saved_.size() == capacity_) break;
  }
}

// Does nothing until load() has named a file. A write error is not reported; the list in memory
// stays in force.
void DownloadRegistry::store() const {
  if (file_.empty()) return;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& item : saved_)
    list.push_back({{"entry", item.entry},
                    {"path", path_utf8(item.path)},
                    {"size", item.size},
                    {"time", item.time}});
  std::error_code error;
  fs::create_directories(file_.parent_path(), error);
  // Written aside and renamed over, so a crash mid-write leaves the previous list.
  fs::path temp = file_;
  temp += ".new";
  {
    // The inner block closes the stream before the rename, which Windows can refuse for an open
    // file.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << list.dump();
    // Returning here skips the rename, so a full disk leaves the previous list in place.
    if (!out.flush()) return;
  }
  fs::rename(temp, file_, error);
}

void DownloadRegistry::started(uint64_t id, const std::string& url, const fs::path& path) {
  std::lock_guard lock(mutex_);
  in_flight_[id] = {url, path};
}

std::optional<DownloadOutcome> DownloadRegistry::finished(uint64_t id, bool saved,
                                                          const std::string& reason, int64_t now) {
  std::lock_guard lock(mutex_);
  auto it = in_flight_.find(id);
  // An id that is unknown or has already ended is ignored, so a repeated report has no effect.
  if (it == in_flight_.end()) return std::nullopt;
  InFlight flight = std::move(it->second);
  in_flight_.erase(it);
  std::error_code error;
  // On an error file_size returns a huge value; the error code makes the outcome report 0 instead.
  auto size = saved ? fs::file_size(flight.path, error) : 0;
  // The name reserved for a download that never came leaves no empty file behind.
  if (!saved && fs::file_size(flight.path, error) == 0 && !error) fs::remove(flight.path, error);
  DownloadOutcome outcome{
      {}, saved, flight.path, error ? 0 : static_cast<int64_t>(size), saved ? "" : reason};
  auto expected = expected_.find(flight.url);
  if (expected == expected_.end()) {
    // Waits for expect() under its URL. A second ending for the same URL replaces the first.
    unclaimed_[flight.url] = std::move(outcome);
    trim_waiting(unclaimed_);
    return std::nullopt;
  }
  std::string entry = expected->second;
  expected_.erase(expected);
  return claim(entry, std::move(outcome), now);
}

// The mirror image of finished(): takes an outcome that is already waiting, or leaves the entry
// for finished() to pick up.
std::optional<DownloadOutcome> DownloadRegistry::expect(const std::string& entry,
                                                        const std::string& url, int64_t now) {
  std::lock_guard lock(mutex_);
  auto ended = unclaimed_.find(url);
  if (ended == unclaimed_.end()) {
    expected_[url] = entry;
    trim_waiting(expected_);
    return std::nullopt;
  }
  DownloadOutcome outcome = std::move(ended->second);
  unclaimed_.erase(ended);
  return claim(entry, std::move(outcome), now);
}

// An entry has one record at most: the old one is erased before the new one goes to the front. A
// failed download changes nothing here, so an earlier file saved for the entry can still be found.
std::optional<DownloadOutcome> DownloadRegistry::claim(const std::string& entry,
                                                       DownloadOutcome outcome, int64_t now) {
  outcome.entry = entry;
  if (outcome.saved) {
    std::erase_if(saved_, [&](const SavedDownload& item) { return item.entry == entry; });
    saved_.insert(saved_.begin(), {entry, outcome.path, outcome.size, now});
    if (saved_.size() > capacity_) saved_.resize(capacity_);
    store();
  }
  return outcome;
}

std::optional<SavedDownload> DownloadRegistry::find(std::string_view entry) const {
  std::lock_guard lock(mutex_);
  for (const auto& item : saved_)
    if (item.entry == entry) return item;
  return std::nullopt;
}

// Removes the record and leaves the downloaded file on disk. The list is rewritten only when
// something was removed.
bool DownloadRegistry::forget(std::string_view entry) {
  std::lock_guard lock(mutex_);
  auto removed =
      std::erase_if(saved_, [&](const SavedDownload& item) { return item.entry == entry; });
  if (removed) store();
  return removed > 0;
}

std::vector<SavedDownload> DownloadRegistry::saved() const {
  std::lock_guard lock(mutex_);
  return saved_;
}

// "folder" is just the last component of the directory: /home/u/Downloads/a.pdf gives "Downloads".
nlohmann::json outcome_event(const DownloadOutcome& outcome) {
  if (!outcome.saved)
    return {{"entry", outcome.entry}, {"state", "failed"}, {"reason", outcome.reason}};
  return {{"entry", outcome.entry},
          {"state", "saved"},
          {"path", path_utf8(outcome.path)},
          {"name", path_utf8(outcome.path.filename())},
          {"folder", path_utf8(outcome.path.parent_path().filename())},
          {"size", outcome.size}};
}

}  // namespace lumora::host
