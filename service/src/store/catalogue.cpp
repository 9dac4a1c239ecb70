/*
 * Builds an in-memory picture of folders, blobs and papers from the database and answers lookups,
 * listings and searches from it without further queries. load() reads folders, then blobs, then
 * papers, since each paper needs its folder's index and its blob's size. A paper's position in
 * papers_ doubles as its rank by age, so ascending position lists are already newest first. load()
 * takes no lock and has to finish before other threads read; after it only the search cache
 * changes, under its own mutex.
 */
#include "store/catalogue.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/util.hpp"
#include "store/db.hpp"

namespace lumora::service {

namespace {

// The first code point fills the high half, so order matters: (0x61, 0x62) gives
// 0x0000006100000062, and "ab" and "ba" get different keys.
uint64_t gram_key(uint32_t a, uint32_t b) { return (static_cast<uint64_t>(a) << 32) | b; }
// Unigrams use a first code point no character has.
constexpr uint32_t kUnigram = 0xFFFFFFFFu;

// A file that cannot be opened yields an empty string rather than an error; load() then records a
// size of 0 for it.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Both inputs must be ascending, as std::set_intersection requires. The result is ascending too,
// so it can be intersected again.
std::vector<uint32_t> intersect(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::vector<uint32_t> out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

}  // namespace

// "/a/b/" and "\a\b" both become "a/b", and "/" alone becomes "", which list() takes as the whole
// catalogue. Doubled slashes inside the path stay.
std::string Catalogue::normalise_path(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  size_t b = 0, e = p.size();
  while (b < e && p[b] == '/') ++b;
  while (e > b && p[e - 1] == '/') --e;
  return p.substr(b, e - b);
}

void Catalogue::load(Locked& db, const std::filesystem::path& files_dir) {
  folders_.clear();
  std::unordered_map<int64_t, size_t> folder_index;
  {
    Stmt s = db.prepare(
        "SELECT id, COALESCE(parent_id, 0), name, path FROM folders "
        "WHERE retired_at IS NULL ORDER BY sort, id");
    while (s.step()) {
      Folder f;
      f.id = s.i64(0);
      f.parent_id = s.i64(1);
      f.name = s.text(2);
      f.path = s.text(3);
      folder_index[f.id] = folders_.size();
      folders_.push_back(std::move(f));
    }
  }
  std::vector<size_t> roots;
  for (size_t i = 0; i < folders_.size(); ++i) {
    auto parent = folder_index.find(folders_[i].parent_id);
    // A folder without a parent, or whose parent is retired and so missing from the index, becomes
    // a root instead of vanishing with its papers.
    if (folders_[i].parent_id && parent != folder_index.end())
      folders_[parent->second].children.push_back(i);
    else
      roots.push_back(i);
    folder_by_path_[folders_[i].path] = i;
  }
  size_t counter = 0;
  // Numbers the tree depth first. For a root with children A and B, where A holds A1, the ranges
  // are root [0,4), A [1,3), A1 [2,3) and B [3,4). Telling whether a folder lies in a subtree then
  // takes two comparisons instead of a walk up the parents.
  auto number = [&](auto&& self, size_t index, size_t depth) -> void {
    folders_[index].depth = depth;
    folders_[index].order_in = counter++;
    for (size_t child : folders_[index].children) self(self, child, depth + 1);
    folders_[index].order_out = counter;
  };
  for (size_t root : roots) number(number, root, 0);

  blobs_.clear();
  {
    Stmt s = db.prepare("SELECT id, rel_path, style, size FROM blobs");
    while (s.step()) {
      Blob b;
      b.id = s.i64(0);
      b.rel_path = s.text(1);
      b.style = s.text(2);
      b.size = static_cast<uint64_t>(s.i64(3));
      // A folder row's blob names no file; imported files stay on disk, streamed when asked.
      if (!b.rel_path.empty() && !b.in_store()) {
        b.bytes = read_file(files_dir / b.rel_path);
        b.size = b.bytes.size();
      }
      blobs_[b.id] = std::move(b);
    }
  }

  papers_.clear();
  {
    // This order fixes the positions that the listings, the gram lists and newest_below() rely on;
    // for equal times the higher id comes first.
    Stmt s = db.prepare(
        "SELECT id, folder_id, file_name, file_style, blob_id, create_time FROM papers "
        "WHERE retired_at IS NULL ORDER BY create_time DESC, id DESC");
    while (s.step()) {
      auto folder = folder_index.find(s.i64(1));
      if (folder == folder_index.end()) continue;
      Paper p;
      p.id = s.i64(0);
      p.folder = folder->second;
      p.file_name = s.text(2);
      p.lower_name = ascii_lower(p.file_name);
      p.style = s.text(3);
      p.blob_id = s.i64(4);
      p.create_time = s.i64(5);
      p.create_time_text = iso_time(p.create_time);
      auto blob = blobs_.find(p.blob_id);
      p.size_text =
          p.style == "folder" ? "-" : format_size(blob == blobs_.end() ? 0 : blob->second.size);
      papers_.push_back(std::move(p));
    }
  }
  paper_by_id_.clear();
  paper_by_location_.clear();
  grams_.clear();
  for (size_t i = 0; i < papers_.size(); ++i) {
    Paper& p = papers_[i];
    // Needs the size and time texts set above as well as the folder's path and id.
    p.json_text = paper_json(p).dump();
    // Records the paper in its own folder and in each ancestor up to the root. As i only rises,
    // papers_below stays ascending.
    for (size_t f = p.folder;;) {
      folders_[f].papers_below.push_back(static_cast<uint32_t>(i));
      auto parent = folder_index.find(folders_[f].parent_id);
      if (!folders_[f].parent_id || parent == folder_index.end()) break;
      f = parent->second;
    }
    paper_by_id_[p.id] = i;
    // The path is keyed as stored while lookups normalise theirs, so stored paths must already be
    // in normalised form. The NUL keeps folder "ab" with file "c" apart from folder "a" with file
    // "bc".
    paper_by_location_[folders_[p.folder].path + '\0' + p.file_name] = i;
    auto cps = utf8_codepoints(p.lower_name);
    auto add = [&](uint64_t key) {
      auto& list = grams_[key];
      // Positions arrive in rising order, so looking at the last entry is enough to avoid
      // duplicates: "aaa" yields the bigram "aa" twice but one entry.
      if (list.empty() || list.back() != i) list.push_back(static_cast<uint32_t>(i));
    };
    for (size_t k = 0; k < cps.size(); ++k) {
      add(gram_key(kUnigram, cps[k]));
      if (k + 1 < cps.size()) add(gram_key(cps[k], cps[k + 1]));
    }
  }
  retired_.clear();
  // The join does not ask whether the folder is retired, so places inside retired folders are
  // found as well.
  Stmt s = db.prepare(
      "SELECT f.path, p.file_name FROM papers p JOIN folders f ON f.id = p.folder_id "
      "WHERE p.retired_at IS NOT NULL");
  while (s.step()) {
    std::string key = s.text(0) + '\0' + s.text(1);
    if (!paper_by_location_.count(key)) retired_.insert(std::move(key));
  }
}

Catalogue::Page Catalogue::list(std::string_view folder_path, std::string_view keyword,
                                size_t offset, size_t limit) const {
  Page page;
  std::string folder = normalise_path(folder_path);
  const Folder* scope = nullptr;
  if (!folder.empty()) {
    auto it = folder_by_path_.find(folder);
    // An unknown folder gives an empty page with total 0, not the whole catalogue.
    if (it == folder_by_path_.end()) return page;
    scope = &folders_[it->second];
  }
  std::string needle = ascii_lower(keyword);
  auto add_rows = [&](const std::vector<uint32_t>* positions) {
    // The total covers all matches, not just the page: 45 matches with offset 40 and limit 20 give
    // total 45 and five rows. Null positions stand for the whole catalogue.
    page.total = positions ? positions->size() : papers_.size();
    for (size_t k = offset; k < page.total && page.rows.size() < limit; ++k)
      page.rows.push_back(&papers_[positions ? (*positions)[k] : k]);
  };
  // Without a keyword the folder's own list answers directly.
  if (needle.empty()) {
    add_rows(scope ? &scope->papers_below : nullptr);
    return page;
  }
  // The catalogue never changes while running, so answers to a search can be kept.
  std::string key = folder + '\0' + needle;
  std::shared_ptr<const std::vector<uint32_t>> found;
  {
    std::lock_guard lock(cache_mutex_);
    auto it = cache_.find(key);
    if (it != cache_.end()) found = it->second;
  }
  if (!found) {
    // The search runs outside the mutex so that a slow one does not hold up other threads. Two
    // threads may thus compute the same answer; the loser's emplace fails, and its key must not
    // enter the eviction queue a second time.
    found = std::make_shared<const std::vector<uint32_t>>(search(scope, needle));
    std::lock_guard lock(cache_mutex_);
    if (cache_.emplace(key, found).second) cache_order_.push_back(key);
    while (cache_order_.size() > kSearchCacheSize) {
      cache_.erase(cache_order_.front());
      cache_order_.pop_front();
    }
  }
  // The shared pointer keeps the list alive even if another thread evicts it from the cache
  // meanwhile.
  add_rows(found.get());
  return page;
}

std::vector<uint32_t> Catalogue::search(const Folder* scope, const std::string& needle) const {
  std::vector<uint32_t> out;
  auto take = [&](uint32_t index) {
    size_t order = folders_[papers_[index].folder].order_in;
    if (!scope || (order >= scope->order_in && order < scope->order_out)) out.push_back(index);
  };
  auto cps = utf8_codepoints(needle);
  if (cps.empty()) return out;  // not UTF-8: matches nothing
  std::vector<const std::vector<uint32_t>*> lists;
  if (cps.size() == 1) {
    auto it = grams_.find(gram_key(kUnigram, cps[0]));
    if (it == grams_.end()) return out;
    lists.push_back(&it->second);
  } else {
    for (size_t k = 0; k + 1 < cps.size(); ++k) {
      auto it = grams_.find(gram_key(cps[k], cps[k + 1]));
      if (it == grams_.end()) return out;
      lists.push_back(&it->second);
    }
  }
  // Shortest list first: the intersections start from the fewest candidates.
  std::sort(lists.begin(), lists.end(), [](auto* a, auto* b) { return a->size() < b->size(); });
  // A one- or two-character keyword is answered by its list alone; longer ones narrow
  // the candidates by the rarest bigrams and confirm each by substring search.
  if (cps.size() <= 2) {
    for (uint32_t i : *lists[0]) take(i);
    return out;
  }
  // Three or more characters give at least two bigrams, so lists[1] exists. Holding the bigrams
  // does not prove a match: "bcab" contains "ab" and "bc" but not "abc", hence the substring check
  // below.
  std::vector<uint32_t> candidates = intersect(*lists[0], *lists[1]);
  for (size_t k = 2; k < lists.size() && k < 4 && !candidates.empty(); ++k)
    candidates = intersect(candidates, *lists[k]);
  // Most CJK characters share their first UTF-8 byte, which makes a plain find slow here.
  std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  for (uint32_t i : candidates) {
    const std::string& name = papers_[i].lower_name;
    if (std::search(name.begin(), name.end(), searcher) != name.end()) take(i);
  }
  return out;
}

const Paper* Catalogue::by_id(int64_t id) const {
  auto it = paper_by_id_.find(id);
  return it == paper_by_id_.end() ? nullptr : &papers_[it->second];
}

const Paper* Catalogue::by_location(std::string_view folder_path,
                                    std::string_view file_name) const {
  std::string key = normalise_path(folder_path);
  key.push_back('\0');
  key.append(file_name);
  auto it = paper_by_location_.find(key);
  return it == paper_by_location_.end() ? nullptr : &papers_[it->second];
}

bool Catalogue::retired(std::string_view folder_path, std::string_view file_name) const {
  std::string key = normalise_path(folder_path);
  key.push_back('\0');
  key.append(file_name);
  return retired_.count(key) > 0;
}

const Blob* Catalogue::blob(int64_t id) const {
  auto it = blobs_.find(id);
  return it == blobs_.end() ? nullptr : &it->second;
}

std::vector<size_t> Catalogue::categories() const {
  std::vector<size_t> out;
  for (size_t i = 0; i < folders_.size(); ++i)
    if (folders_[i].depth == 1) out.push_back(i);
  return out;
}

// Scans from the newest paper and stops as soon as enough are found. The folder is an index into
// folders() and is not range-checked.
std::vector<const Paper*> Catalogue::newest_below(size_t folder, size_t count) const {
  std::vector<const Paper*> out;
  const Folder& f = folders_[folder];
  for (const Paper& p : papers_) {
    // The board opens its papers in the viewer: a folder row has no place there.
    if (p.style == "folder") continue;
    size_t order = folders_[p.folder].order_in;
    if (order >= f.order_in && order < f.order_out) {
      out.push_back(&p);
      if (out.size() >= count) break;
    }
  }
  return out;
}

size_t Catalogue::count_since(int64_t since) const {
  size_t n = 0;
  for (const Paper& p : papers_)
    if (p.create_time >= since) ++n;
  return n;
}

nlohmann::json Catalogue::paper_json(const Paper& paper, const Folder& folder) {
  return {{"id", paper.id},
          {"file_name", paper.file_name},
          {"file_path", folder.path},
          {"file_style", paper.style},
          {"file_size", paper.size_text},
          {"create_time", paper.create_time_text},
          {"folder_id", folder.id}};
}

nlohmann::json Catalogue::node_json(size_t index) const {
  const Folder& f = folders_[index];
  nlohmann::json children = nlohmann::json::array();
  for (size_t child : f.children) children.push_back(node_json(child));
  return {{"id", f.id},
          {"folder_name", f.name},
          {"name", f.name},
          {"folder_path", f.path},
          {"parent_id", f.parent_id},
          {"children", std::move(children)}};
}

nlohmann::json Catalogue::tree() const {
  nlohmann::json out = nlohmann::json::array();
  for (size_t i = 0; i < folders_.size(); ++i)
    if (folders_[i].depth == 0) out.push_back(node_json(i));
  return out;
}

}  // namespace lumora::service
