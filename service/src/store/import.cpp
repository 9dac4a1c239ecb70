/*
 * Brings the paper catalogue in line with a folder tree on disk. Scanner lists folders and files
 * without reading their content; Importer matches each file to a database row by its place and
 * reads only files that are new or whose size or time changed. Content goes into a store under its
 * SHA-256 before the batch that refers to it is committed. Folders are committed first because
 * papers need their ids, and retiring comes last because a vanished paper may yet be claimed as a
 * move. A dry run takes the same decisions but writes neither store nor rows.
 */
#include "store/import.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "common/util.hpp"
#include "store/db.hpp"
#include "store/file_kind.hpp"

namespace lumora::service {

namespace {

// Size of the one read buffer, and the border between two ways of storing: a file of 1,048,575
// bytes is held whole, one of 1,048,576 is streamed through a temporary file.
constexpr size_t kChunk = 1 << 20;
// A batch also closes once this many bytes were copied, so a crash loses little work.
constexpr uint64_t kBatchBytes = 256ull << 20;

// Owns one descriptor. A negative value is accepted, so the result of an open can be wrapped first
// and tested afterwards. Copying is barred because two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// A file found in the tree.
struct Found {
  std::string folder;  // relative, "/"-separated
  std::string name;
  std::string rel;     // folder + "/" + name, to open below the root
  std::string target;  // for a link that stays inside the root: the file it names
  uint64_t size = 0;
  int64_t mtime_ns = 0;
};

struct Scan {
  std::vector<std::string> folders;  // parents before children
  std::vector<Found> files;
  std::vector<ImportSkip> skipped;
};

// Whole nanoseconds, so that times compare exactly: 5 s and 20 ns become 5000000020. The seconds
// are widened before the multiplication.
int64_t mtime_ns(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// An empty folder stands for the root, so an entry there gets no leading slash.
std::string join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// Walks the tree through directory descriptors opened without following links, so that no
// link leads the walk out of the root.
class Scanner {
 public:
  // Resolving the root once lets link targets, which are resolved the same way, be compared with
  // it path element by path element.
  Scanner(const std::filesystem::path& root, uint64_t max_size) : max_size_(max_size) {
    std::error_code ec;
    real_root_ = std::filesystem::canonical(root, ec);
    if (ec) throw std::runtime_error("cannot open " + root.string() + ": " + ec.message());
  }

  // Moves the collected result out, so a Scanner serves for one run.
  Scan run() {
    int fd = ::open(real_root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + real_root_.string());
    walk(fd, "");
    return std::move(scan_);
  }

 private:
  void skip(const std::string& path, std::string reason) {
    scan_.skipped.push_back({printable_name(path), std::move(reason)});
  }

  // Takes ownership of `dir_fd`.
  void walk(int dir_fd, const std::string& folder) {
    // On success the stream owns the descriptor and closedir() closes it, while `dir_fd` stays
    // usable for the *at calls below. On failure it is still ours and has to be closed by hand.
    DIR* dir = ::fdopendir(dir_fd);
    if (!dir) {
      ::close(dir_fd);
      return skip(folder, "the folder cannot be read");
    }
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      // Hidden entries are the system's or an editor's, not papers.
      if (name.empty() || name[0] == '.') continue;
      names.push_back(std::move(name));
    }
    // Directory order is arbitrary; sorting makes plan lines, folder sort numbers and the choice
    // among equal files repeatable.
    std::sort(names.begin(), names.end());
    // Subfolders wait until the files of this folder are listed, which keeps the files of one
    // folder next to each other for open_source().
    std::vector<std::string> subfolders;
    for (const std::string& name : names) {
      std::string path = join(folder, name);
      if (!valid_utf8(name)) {
        skip(path, "the name is not valid UTF-8");
        continue;
      }
      // The client's addresses turn a backslash into a separator.
      if (name.find('\\') != std::string::npos) {
        skip(path, "the name holds a backslash");
        continue;
      }
      struct stat st {};
      // Looks at the entry itself; following it here would hide that it is a link.
      if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        skip(path, "cannot be read");
        continue;
      }
      std::string target;
      if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        auto real = std::filesystem::canonical(real_root_ / path, ec);
        // With root /data/in, a target /data/in/a/b.pdf gives a/b.pdf and passes, while
        // /data/other/x gives ../other/x and is refused by its first element. A link to the root
        // itself gives ".".
        auto rel = ec ? std::filesystem::path() : real.lexically_relative(real_root_);
        if (ec) {
          skip(path, "a symbolic link to nothing");
          continue;
        }
        if (rel.empty() || *rel.begin() == ".." || rel == ".") {
          skip(path, "a symbolic link leading out of the folder; not followed");
          continue;
        }
        // Overwrites `st` with the target's data, so the type, size and time checks below judge
        // the file and not the link.
        if (::stat(real.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
          skip(path, "a symbolic link to a folder; not followed");
          continue;
        }
        target = real.string();
      }
      if (S_ISDIR(st.st_mode)) {
        subfolders.push_back(name);
        continue;
      }
      if (!S_ISREG(st.st_mode)) {
        skip(path, "not a regular file");
        continue;
      }
      // Only the root has an empty folder name. Each paper row needs a folder id, and the root has
      // no row of its own.
      if (folder.empty()) {
        skip(path, "a file directly in the imported folder; papers live in folders");
        continue;
      }
      if (st.st_size == 0) {
        skip(path, "an empty file");
        continue;
      }
      if (static_cast<uint64_t>(st.st_size) > max_size_) {
        skip(path, "larger than the size limit (" + format_size(max_size_) + ")");
        continue;
      }
      scan_.files.push_back(
          {folder, name, path, std::move(target), static_cast<uint64_t>(st.st_size), mtime_ns(st)});
    }
    for (const std::string& name : subfolders) {
      std::string path = join(folder, name);
      // O_NOFOLLOW makes the open fail if the name became a link after the check above.
      int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) {
        skip(path, "the folder cannot be read");
        continue;
      }
      // Recorded before the descent: commit_folders() looks up the parent's id and relies on it
      // being handled already.
      scan_.folders.push_back(path);
      walk(fd, path);
    }
    ::closedir(dir);
  }

  std::filesystem::path real_root_;
  uint64_t max_size_;
  Scan scan_;
};

// A paper the last runs recorded.
struct Known {
  int64_t id = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  // Empty when the row's blob has no hash recorded.
  std::string sha;
  bool retired = false;
  bool demo = false;
  // Rows that are not live still hold their place, but they count neither as unchanged nor as
  // vanished.
  bool live() const { return !retired && !demo; }
};

// A file read, hashed, checked and (unless a dry run) copied into the store.
struct Content {
  std::string sha;
  std::string style;
  std::string rel_path;  // in the store
  uint64_t size = 0;
  // Taken from the descriptor that was read, not from the earlier scan.
  int64_t mtime_ns = 0;
};

// An add inserts a row; the other three rewrite an existing row, so the paper keeps its id.
enum class Change { kAdd, kRevive, kUpdate, kMove };

// By the time an operation is queued on a real run, its content already lies in the store; only
// the rows are outstanding.
struct Op {
  Change change;
  int64_t id = 0;  // the paper changed (not for an add)
  std::string folder, name;
  Content content;
};

// Finishes the digest, after which the context takes no more data, so call it once after the last
// byte.
std::string sha256_hex(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  return hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// State of a single import run. Settings and hooks are held by reference and must outlive it. The
// maps loaded at the start serve every later decision, and run() moves the result out, so an
// object is used once.
class Importer {
 public:
  Importer(Db& db, const ImportSettings& settings, const ImportHooks& hooks)
      : db_(db), settings_(settings), hooks_(hooks), buffer_(kChunk) {}

  ImportResult run() {
    Scan scan = Scanner(settings_.root, settings_.max_size).run();
    result_.skipped = std::move(scan.skipped);
    load_known();

    // Which files must be read: new ones and those whose size or time changed.
    std::set<std::string> seen;
    // Points into `scan.files`, which must stay alive and unchanged until the loop below is done.
    std::vector<const Found*> to_read;
    ImportProgress progress;
    for (const Found& f : scan.files) {
      // Key of a place. Neither a folder path nor a file name can contain a NUL, so it separates
      // the two without ambiguity.
      std::string key = f.folder + '\0' + f.name;
      seen.insert(key);
      auto it = known_.find(key);
      // Equal size and time are taken as unchanged without opening the file. A retired or demo row
      // falls through even when the numbers match, so its file is read and the row revived.
      if (it != known_.end() && it->second.live() && it->second.size == f.size &&
          it->second.mtime_ns == f.mtime_ns) {
        ++result_.unchanged;
        continue;
      }
      to_read.push_back(&f);
      ++progress.files_total;
      progress.bytes_total += f.size;
    }
    // Papers whose place is gone: moved if their content turns up elsewhere, else retired.
    std::unordered_multimap<std::string, std::string> vanished_by_sha;
    std::set<std::string> vanished;
    for (const auto& [key, k] : known_)
      if (k.live() && !seen.count(key)) {
        vanished.insert(key);
        // A multimap, since several vanished papers may share one content; each of them can be
        // claimed once.
        vanished_by_sha.emplace(k.sha, key);
      }

    if (!settings_.dry_run) {
      std::filesystem::create_directories(store_dir());
      // A null `store_fd_` is what later tells read() that this is a dry run.
      store_fd_ =
          std::make_unique<Fd>(::open(store_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (store_fd_->fd < 0) throw std::runtime_error("cannot open " + store_dir().string());
      // Must precede the batches: commit_batch() takes each folder's id from the map filled here.
      commit_folders(scan.folders);
    } else {
      for (const auto& path : scan.folders)
        if (!active_folders_.count(path)) plan("add folder " + path);
    }

    std::vector<Op> batch;
    uint64_t batch_bytes = 0;
    for (const Found* f : to_read) {
      std::string key = f->folder + '\0' + f->name;
      auto content = read(*f);
      // Counted before the result is looked at, so skipped files count too and the totals are
      // reached. The bytes use the scanned size for the same reason.
      progress.files_done++;
      progress.bytes_done += f->size;
      if (hooks_.progress) hooks_.progress(progress);
      if (!content) continue;
      Op op{Change::kAdd, 0, f->folder, f->name, std::move(*content)};
      // The place decides before the content does. If a known place now holds the bytes of a
      // vanished paper, its own row is updated and the vanished one remains to be claimed or
      // retired.
      auto it = known_.find(key);
      if (it != known_.end() && it->second.live()) {
        op.change = Change::kUpdate;
        op.id = it->second.id;
        plan("update " + f->rel);
      } else if (it != known_.end()) {
        // A row already holds this place (retired, or the demo's): it takes the file, as
        // a place holds one paper.
        op.change = Change::kRevive;
        op.id = it->second.id;
        plan("add " + f->rel);
      } else if (auto moved = claim(vanished_by_sha, vanished, op.content.sha)) {
        // The row follows the file to its new place, and claim() has already taken the old place
        // off the list to retire.
        op.change = Change::kMove;
        op.id = known_.at(*moved).id;
        plan("move " + display_key(*moved) + " -> " + f->rel);
      } else {
        plan("add " + f->rel);
      }
      batch_bytes += op.content.size;
      batch.push_back(std::move(op));
      // Whichever limit is met first closes the batch: files of 1 MiB each close it at the 256th,
      // unless `batch_files` is smaller.
      if (batch.size() >= settings_.batch_files || batch_bytes >= kBatchBytes) {
        commit_batch(batch);
        batch.clear();
        batch_bytes = 0;
      }
    }
    if (!batch.empty()) commit_batch(batch);
    // Only now is it settled which vanished papers were not moved.
    retire(vanished, scan.folders);
    return std::move(result_);
  }

 private:
  std::filesystem::path store_dir() const { return settings_.files_dir / "store"; }

  void make_fan(const std::string& fan) {
    // Each subfolder is tried once per run; one left by an earlier run answers EEXIST and will do.
    if (made_dirs_.insert(fan).second && ::mkdirat(store_fd_->fd, fan.c_str(), 0755) != 0 &&
        errno != EEXIST)
      throw std::runtime_error("cannot write into " + store_dir().string());
  }

  // The buffer's bytes under their content's name. A copy of the right size already there is
  // the same bytes; one cut short by a crash mid-write is written again.
  void store_small(const Content& c) {
    std::string fan = c.sha.substr(0, 2);
    make_fan(fan);
    std::string name = fan + "/" + c.sha;
    // The first attempt may meet a leftover of the wrong size and remove it; the second then
    // creates the file afresh.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // O_EXCL keeps an existing copy from being overwritten in place.
      Fd out(::openat(store_fd_->fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      if (out.fd >= 0) {
        for (size_t done = 0; done < c.size;) {
          // A write may take fewer bytes than asked, so the loop continues from where it stopped.
          ssize_t w = ::write(out.fd, buffer_.data() + done, c.size - done);
          if (w <= 0) {
            ::unlinkat(store_fd_->fd, name.c_str(), 0);
            throw std::runtime_error("cannot write into " + store_dir().string());
          }
          done += static_cast<size_t>(w);
        }
        return;
      }
      if (errno != EEXIST) throw std::runtime_error("cannot write " + c.rel_path);
      // The entry is examined without following a link; only a regular file of the expected size
      // passes for the content.
      struct stat st {};
      if (::fstatat(store_fd_->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == c.size)
        return;
      ::unlinkat(store_fd_->fd, name.c_str(), 0);
    }
    throw std::runtime_error("cannot write " + c.rel_path);
  }

  // Called on real runs as well as dry ones, before the change is committed.
  void plan(const std::string& line) {
    if (hooks_.plan) hooks_.plan(line);
  }

  static std::string display_key(const std::string& key) {
    std::string out = key;
    std::replace(out.begin(), out.end(), '\0', '/');
    return out;
  }

  // Loads retired and demo rows along with live ones, because a file appearing at their place has
  // to take over the row.
  void load_known() {
    Locked db(db_);
    {
      Stmt s = db.prepare(
          "SELECT p.id, f.path, p.file_name, p.source_size, p.source_mtime, b.sha256, "
          "p.retired_at, p.imported FROM papers p JOIN folders f ON f.id = p.folder_id "
          "JOIN blobs b ON b.id = p.blob_id");
      while (s.step()) {
        Known k;
        k.id = s.i64(0);
        // A missing size becomes 0, which no scanned file has since empty ones are skipped. Such a
        // row never passes for unchanged.
        k.size = static_cast<uint64_t>(s.null(3) ? 0 : s.i64(3));
        k.mtime_ns = s.null(4) ? 0 : s.i64(4);
        k.sha = s.null(5) ? "" : s.text(5);
        k.retired = !s.null(6);
        k.demo = s.i64(7) == 0;
        known_[s.text(1) + '\0' + s.text(2)] = std::move(k);
      }
    }
    Stmt s = db.prepare("SELECT id, path, retired_at FROM folders");
    while (s.step()) {
      // Ids of retired folders are kept too, so a folder that returns gets its old row back
      // instead of a second one with the same path.
      folder_ids_[s.text(1)] = s.i64(0);
      if (s.null(2)) active_folders_.insert(s.text(1));
    }
  }

  // The first vanished paper with this content, taken so no second file claims it.
  static std::optional<std::string> claim(std::unordered_multimap<std::string, std::string>& by_sha,
                                          std::set<std::string>& vanished, const std::string& sha) {
    auto it = by_sha.find(sha);
    if (it == by_sha.end()) return std::nullopt;
    // Copied before the erase, which destroys the string the iterator refers to.
    std::string key = it->second;
    by_sha.erase(it);
    vanished.erase(key);
    return key;
  }

  // Opened one folder at a time without following links, so that a folder swapped for a
  // link since the walk cannot lead out of the root; non-blocking, so that a file swapped
  // for a pipe cannot hang the run.
  // Files come folder by folder, so the last folder's descriptor is kept for the next file.
  int open_source(const Found& f) {
    constexpr int kFile = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    // A link's target was resolved during the walk and is opened by its full path; the flag
    // refuses it if its last element has since become a link.
    if (!f.target.empty()) return ::open(f.target.c_str(), kFile);
    if (!folder_fd_ || folder_of_fd_ != f.folder) {
      // Dropped before the new folder is opened, so a failure leaves no descriptor that could be
      // taken for this folder's.
      folder_fd_.reset();
      int dir = ::open(settings_.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      for (const std::string& part : split(f.folder, '/')) {
        if (dir < 0) break;
        // For "a/b" this opens the root, then a, then b, closing each parent once its child has
        // been tried. A failure leaves -1, which ends the loop at the next part.
        int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
      }
      if (dir < 0) return -1;
      folder_fd_ = std::make_unique<Fd>(dir);
      folder_of_fd_ = f.folder;
    }
    return ::openat(folder_fd_->fd, f.name.c_str(), kFile);
  }

  // A problem with the source file is noted as a skip and returns nothing, and the run goes on. A
  // problem with the store throws and ends the run.
  std::optional<Content> read(const Found& f) {
    auto fail = [&](std::string reason) -> std::optional<Content> {
      result_.skipped.push_back({printable_name(f.rel), std::move(reason)});
      return std::nullopt;
    };
    Fd in(open_source(f));
    // The scan's checks are repeated on the open descriptor, because the file may have changed
    // since; the values found here are the ones recorded.
    struct stat st {};
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0) return fail("cannot be read");
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    if (st.st_size == 0) return fail("an empty file");
    if (static_cast<uint64_t>(st.st_size) > settings_.max_size)
      return fail("larger than the size limit (" + format_size(settings_.max_size) + ")");
    // Detection leaves the file offset alone, so the hashing below still starts at the first byte.
    TypeDecision type = decide_type(f.name, detect_content_kind(in.fd, st.st_size));
    if (!type.skip.empty()) return fail(type.skip);
    if (!type.note.empty()) result_.notes.push_back(printable_name(f.rel) + ": " + type.note);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    // Written beside the store under a name no other writer uses, then renamed into place:
    // the store never holds part of a file under a content's name.
    std::string temp;
    // Stays empty for small files and on a dry run. The dry run hashes all the same, since moves
    // are recognised by hash.
    std::optional<Fd> out;
    // A file that fits the buffer is hashed first and written once under its content's name.
    bool small = static_cast<uint64_t>(st.st_size) < buffer_.size();
    if (store_fd_ && !small) {
      // The process id separates concurrent imports on one machine, the counter the files within a
      // process. O_TRUNC clears a leftover if an id comes round again.
      static const std::string prefix = ".incoming-" + std::to_string(::getpid()) + "-";
      static std::atomic<uint64_t> counter{0};
      temp = prefix + std::to_string(++counter);
      out.emplace(
          ::openat(store_fd_->fd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      if (out->fd < 0) throw std::runtime_error("cannot write into " + store_dir().string());
    }
    // Does nothing when there is no temporary file, so every failure path can call it.
    auto drop = [&] {
      if (!temp.empty()) ::unlinkat(store_fd_->fd, temp.c_str(), 0);
    };
    uint64_t total = 0;
    for (;;) {
      // A small file is gathered whole: after 3000 bytes the next read lands at offset 3000. If it
      // grows to fill the buffer, the read asks for 0 bytes and ends the loop, and the size check
      // then rejects it. A large file reuses the buffer from the start.
      size_t at = small ? total : 0;
      ssize_t n = ::read(in.fd, buffer_.data() + at, buffer_.size() - at);
      if (n < 0) {
        drop();
        return fail("cannot be read");
      }
      if (n == 0) break;
      EVP_DigestUpdate(ctx.get(), buffer_.data() + at, static_cast<size_t>(n));
      total += static_cast<uint64_t>(n);
      for (ssize_t done = 0; out && done < n;) {
        ssize_t w = ::write(out->fd, buffer_.data() + done, static_cast<size_t>(n - done));
        if (w <= 0) {
          drop();
          throw std::runtime_error("cannot write into " + store_dir().string());
        }
        done += w;
      }
    }
    // The size the stat promised: a file being written meanwhile is left for the next run.
    if (total != static_cast<uint64_t>(st.st_size)) {
      drop();
      return fail("changed while being read");
    }
    Content c;
    c.sha = sha256_hex(ctx.get());
    c.style = type.style;
    c.rel_path = "store/" + c.sha.substr(0, 2) + "/" + c.sha;
    c.size = total;
    c.mtime_ns = mtime_ns(st);
    if (store_fd_ && small) {
      store_small(c);
    } else if (out) {
      // Closes the finished file before it is given its final name.
      out.reset();
      std::string fan = c.sha.substr(0, 2);
      make_fan(fan);
      // Stored once per content: a copy already there is the same bytes.
      std::string name = fan + "/" + c.sha;
      // Refuses to replace an existing name; EEXIST then means the content was stored before, and
      // only the temporary copy is dropped.
      if (::renameat2(store_fd_->fd, temp.c_str(), store_fd_->fd, name.c_str(), RENAME_NOREPLACE) !=
          0) {
        // Saved first, because the unlink in drop() may change errno.
        int error = errno;
        drop();
        if (error != EEXIST)
          throw std::runtime_error("cannot write " + c.rel_path + ": " + std::strerror(error));
      }
    }
    return c;
  }

  // A different token on every batch tells every instance that the catalogue changed.
  static void mark_changed(Tx& db) {
    // Part of the caller's transaction, so the new token and the rows it announces become visible
    // together.
    db.run(
        "INSERT INTO meta (key, value) VALUES ('catalogue_version', ?) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        random_hex(8));
  }

  // Call only after a commit. The folder step and the retiring step count as batches too.
  void committed() {
    ++result_.batches;
    if (hooks_.after_batch) hooks_.after_batch(result_.batches);
  }

  void commit_folders(const std::vector<std::string>& folders) {
    std::map<std::string, int64_t> ids = folder_ids_;
    size_t added = 0;
    db_.transact([&](Tx& db) {
      // transact() may run this body again after a rollback; ids and counts of the failed attempt
      // must not carry over.
      ids = folder_ids_;
      added = 0;
      int64_t sort = 0;
      for (const std::string& path : folders) {
        // Active folders advance the number as well, so a new folder gets its position in the
        // whole list: with "a" active and "b" new, "b" gets 2.
        ++sort;
        if (active_folders_.count(path)) continue;
        auto slash = path.rfind('/');
        std::optional<int64_t> parent;
        // For "a/b" the parent is "a" and the name "b". A top folder leaves the parent unset,
        // which is bound as NULL.
        if (slash != std::string::npos) parent = ids.at(path.substr(0, slash));
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        auto it = ids.find(path);
        if (it != ids.end()) {
          db.run("UPDATE folders SET retired_at = NULL, parent_id = ? WHERE id = ?", parent,
                 it->second);
        } else {
          ids[path] =
              db.insert_id("INSERT INTO folders (parent_id, name, path, sort) VALUES (?, ?, ?, ?)",
                           parent, name, path, sort);
        }
        ++added;
      }
      mark_changed(db);
      db.commit();
    });
    // The members change only after the commit, so they never hold ids that were rolled back.
    folder_ids_ = std::move(ids);
    for (const std::string& path : folders) active_folders_.insert(path);
    result_.folders_added += added;
    committed();
  }

  void commit_batch(const std::vector<Op>& batch) {
    if (settings_.dry_run) {
      for (const Op& op : batch) count(op.change);
      return;
    }
    // The body changes no member, so it can be repeated as a whole; counting waits until it has
    // succeeded.
    db_.transact([&](Tx& db) {
      for (const Op& op : batch) {
        const Content& c = op.content;
        // One row per content; the update only makes the existing row hand back its id.
        int64_t blob = db.insert_id(
            "INSERT INTO blobs (rel_path, style, size, sha256) VALUES (?, ?, ?, ?) "
            "ON CONFLICT (rel_path) DO UPDATE SET size = excluded.size",
            c.rel_path, c.style, static_cast<int64_t>(c.size), c.sha);
        int64_t folder = folder_ids_.at(op.folder);
        // Whole seconds: 5000000020 ns becomes 5.
        int64_t created = c.mtime_ns / 1000000000;
        if (op.change == Change::kAdd) {
          db.run(
              "INSERT INTO papers (folder_id, file_name, file_style, blob_id, create_time, "
              "imported, source_size, source_mtime) VALUES (?, ?, ?, ?, ?, 1, ?, ?)",
              folder, op.name, c.style, blob, created, static_cast<int64_t>(c.size), c.mtime_ns);
        } else {
          // One statement serves update, move and revive: it sets place and content together,
          // clears the retirement and turns a demo row into an imported one.
          db.run(
              "UPDATE papers SET folder_id = ?, file_name = ?, file_style = ?, blob_id = ?, "
              "create_time = ?, source_size = ?, source_mtime = ?, retired_at = NULL, "
              "imported = 1 WHERE id = ?",
              folder, op.name, c.style, blob, created, static_cast<int64_t>(c.size), c.mtime_ns,
              op.id);
        }
      }
      mark_changed(db);
      db.commit();
    });
    for (const Op& op : batch) count(op.change);
    committed();
  }

  void count(Change change) {
    switch (change) {
      case Change::kAdd:
      // To the user a revived place is a new paper, although its row is older.
      case Change::kRevive:
        ++result_.added;
        break;
      case Change::kUpdate:
        ++result_.updated;
        break;
      case Change::kMove:
        ++result_.moved;
        break;
    }
  }

  // Papers whose file is gone, the demo catalogue, and the folders no longer in the tree.
  void retire(const std::set<std::string>& vanished, const std::vector<std::string>& folders) {
    std::set<std::string> keep(folders.begin(), folders.end());
    std::vector<std::string> gone_folders;
    for (const auto& path : active_folders_)
      if (!keep.count(path)) gone_folders.push_back(path);
    int64_t demo = 0;
    {
      // The scope ends the query and gives up this hold on the connection before the transaction
      // starts. On a real run, demo rows taken over by a file are already marked imported and not
      // counted.
      Locked db(db_);
      Stmt s = db.prepare("SELECT COUNT(*) FROM papers WHERE imported = 0 AND retired_at IS NULL");
      if (s.step()) demo = s.i64(0);
    }
    for (const auto& key : vanished) plan("retire " + display_key(key));
    if (demo > 0) plan("retire the " + std::to_string(demo) + " papers of the demo catalogue");
    for (const auto& path : gone_folders) plan("retire folder " + path);
    if (settings_.dry_run) {
      result_.retired += vanished.size() + static_cast<size_t>(demo);
      result_.folders_retired += gone_folders.size();
      return;
    }
    // With nothing to retire, the catalogue token stays as it is and no batch is reported.
    if (vanished.empty() && demo == 0 && gone_folders.empty()) return;
    db_.transact([&](Tx& db) {
      for (const auto& key : vanished)
        db.run("UPDATE papers SET retired_at = ? WHERE id = ?", settings_.now, known_.at(key).id);
      db.run("UPDATE papers SET retired_at = ? WHERE imported = 0 AND retired_at IS NULL",
             settings_.now);
      for (const auto& path : gone_folders)
        db.run("UPDATE folders SET retired_at = ? WHERE path = ?", settings_.now, path);
      mark_changed(db);
      db.commit();
    });
    result_.retired += vanished.size() + static_cast<size_t>(demo);
    result_.folders_retired += gone_folders.size();
    committed();
  }

  Db& db_;
  const ImportSettings& settings_;
  const ImportHooks& hooks_;
  // Shared by all reads. For a small file it still holds the whole content when store_small()
  // writes it, so nothing may use it in between.
  std::vector<char> buffer_;
  ImportResult result_;
  // Rows by place as they were at the start; moves and updates during the run are not entered
  // here.
  std::unordered_map<std::string, Known> known_;
  std::map<std::string, int64_t> folder_ids_;
  // The subset of `folder_ids_` that is not retired.
  std::set<std::string> active_folders_;
  std::set<std::string> made_dirs_;
  std::unique_ptr<Fd> folder_fd_;
  std::unique_ptr<Fd> store_fd_;  // none on a dry run
  std::string folder_of_fd_;
};

}  // namespace

std::string printable_name(std::string_view name) {
  // Whole characters stay as they are; a byte that starts none, or a control byte, is escaped.
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < name.size();) {
    auto c = static_cast<unsigned char>(name[i]);
    // Length from the lead byte: 0xC3 shifted right by 5 is 6, so 2 bytes; 0xFF matches no pattern
    // and gives 0, so it comes out as \xff.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // The backslash is escaped too, so a literal one cannot be mistaken for the start of an
    // escape. A character cut off by the end of the name fails the bounds test and is escaped byte
    // by byte.
    if (c >= 0x20 && c != 0x7f && c != '\\' && len && i + len <= name.size() &&
        valid_utf8(name.substr(i, len))) {
      out.append(name.substr(i, len));
      i += len;
      continue;
    }
    out += "\\x";
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
    ++i;
  }
  return out;
}

// Each call builds a new Importer, so no row, folder or descriptor is carried from one run to the
// next.
ImportResult import_tree(Db& db, const ImportSettings& settings, const ImportHooks& hooks) {
  return Importer(db, settings, hooks).run();
}

}  // namespace lumora::service
