/*
 * Runs a folder import from the command line. parse fills ImportOptions, leaving the options
 * shared with the service to parse_shared_option; import_main then opens and migrates the
 * database, seeds the demo catalogue unless this is a dry run, and hands the work to import_tree.
 * Hooks bring progress and planned changes back to the terminal while it runs, and the summary
 * follows on standard output.
 */
#include "app/import_command.hpp"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>

#include "app/options.hpp"
#include "common/util.hpp"
#include "demo/files.hpp"
#include "demo/seed.hpp"
#include "store/db.hpp"

namespace lumora::service {

namespace {

const char* kUsage =
    "usage: lumora-service import DIR --data-dir DIR [--database postgresql://...]\n"
    "                             [--files-dir DIR] [--max-size MB] [--batch FILES] [--dry-run]\n";

struct ImportOptions {
  Options store;
  std::filesystem::path root;
  uint64_t max_mb = 512;
  size_t batch = 500;
  bool dry_run = false;
};

// Returns the error text, so an empty optional means success.
std::optional<std::string> parse(int argc, char** argv, ImportOptions& out) {
  // Steps the caller's i onto the value, and the loop's own ++i then moves past it. A missing
  // value, an overflow or a number outside low to high, both included, gives nothing.
  auto number = [&](int& i, uint64_t low, uint64_t high) -> std::optional<uint64_t> {
    if (i + 1 >= argc) return std::nullopt;
    std::string_view v = argv[++i];
    uint64_t n = 0;
    if (std::from_chars(v.data(), v.data() + v.size(), n).ec != std::errc() || n < low || n > high)
      return std::nullopt;
    return n;
  };
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dry-run") {
      out.dry_run = true;
    } else if (arg == "--max-size") {
      auto n = number(i, 1, 1 << 20);
      if (!n) return "--max-size needs a number of megabytes from 1 to 1048576";
      out.max_mb = *n;
    } else if (arg == "--batch") {
      auto n = number(i, 1, 100000);
      if (!n) return "--batch needs a number of files from 1 to 100000";
      out.batch = static_cast<size_t>(*n);
    } else if (auto shared = parse_shared_option(argc, argv, i, out.store)) {
      // Empty text means the shared option was read; an argument it does not know gives no
      // optional at all and falls to the next branch.
      if (!shared->empty()) return *shared;
    } else if (!arg.empty() && arg[0] != '-' && out.root.empty()) {
      // Only the first bare argument is taken as the folder; a second one finds root set and ends
      // as an unknown argument.
      out.root = arg;
    } else {
      return "unknown argument: " + arg;
    }
  }
  if (out.root.empty()) return "the folder to import is required";
  if (out.store.data_dir.empty()) return "--data-dir is required";
  return std::nullopt;
}

std::string clock_text(double seconds) {
  // Rounds to the nearest second: 89.6 becomes 90 and prints as "1:30".
  auto s = static_cast<int64_t>(seconds + 0.5);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60),
                static_cast<long long>(s % 60));
  return buf;
}

// One line on the terminal, rewritten a few times a second.
class ProgressLine {
 public:
  void show(const ImportProgress& p) {
    auto now = std::chrono::steady_clock::now();
    bool last = p.files_done == p.files_total;
    // The last call is drawn however soon it comes, so the line ends on the full count.
    if (!last && now - shown_ < std::chrono::milliseconds(200)) return;
    shown_ = now;
    double elapsed = std::chrono::duration<double>(now - start_).count();
    // The average since the start gives the time left: 100 of 300 bytes in 2 seconds is 50 a
    // second, so 4 seconds remain. The zero checks here and below avoid dividing by zero.
    double rate = elapsed > 0 ? static_cast<double>(p.bytes_done) / elapsed : 0;
    double left = rate > 0 ? static_cast<double>(p.bytes_total - p.bytes_done) / rate : 0;
    // The carriage return goes back over the previous text, and the spaces at the end cover what a
    // longer line left behind.
    std::cerr << '\r' << p.files_done << '/' << p.files_total << " files, "
              << format_size(p.bytes_done) << " of " << format_size(p.bytes_total) << ", "
              << format_size(static_cast<uint64_t>(rate)) << "/s, " << clock_text(left)
              << " left   " << std::flush;
    drawn_ = true;
  }
  ~ProgressLine() {
    // Ends the rewritten line, so that whatever is printed next starts on a fresh one.
    if (drawn_) std::cerr << "\n";
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point shown_{};
  bool drawn_ = false;
};

}  // namespace

int import_main(int argc, char** argv, const Clock& clock, const ImportHooks& extra) {
  ImportOptions options;
  if (auto error = parse(argc, argv, options)) {
    std::cerr << "lumora-service import: " << *error << "\n" << kUsage;
    return 2;
  }
  try {
    const Options& store = options.store;
    std::filesystem::create_directories(store.data_dir);
    auto files_dir = store.files_dir.empty() ? store.data_dir / "files" : store.files_dir;
    auto db = Db::open(store.database, store.data_dir / "lumora.db", 1);
    db->migrate();
    // The database as the service would find it: the demo's packages and categories stay
    // after the import has retired its papers.
    if (!options.dry_run) {
      std::filesystem::create_directories(files_dir);
      seed_demo_catalogue(*db, ensure_demo_files(files_dir), 2000, false, clock.now());
    }

    ImportSettings settings;
    settings.root = options.root;
    settings.files_dir = files_dir;
    // Megabytes to bytes: 512 becomes 536870912. The largest value parse accepts, 2^20, gives
    // 2^40, well within 64 bits.
    settings.max_size = options.max_mb << 20;
    settings.batch_files = options.batch;
    settings.dry_run = options.dry_run;
    settings.now = clock.now();

    std::optional<ProgressLine> progress;
    // Drawn only when standard error is a terminal, which keeps carriage returns out of redirected
    // output.
    if (::isatty(STDERR_FILENO)) progress.emplace();
    // Starts from a copy so that the caller's other hooks stay; the wrappers set below call the
    // caller's progress and plan hooks after their own work.
    ImportHooks hooks = extra;
    hooks.progress = [&](const ImportProgress& p) {
      if (progress) progress->show(p);
      if (extra.progress) extra.progress(p);
    };
    if (options.dry_run)
      hooks.plan = [&](const std::string& line) {
        // The first planned change ends the progress line for good: the progress hook then finds
        // the optional empty and draws nothing more.
        if (progress) progress.reset();
        std::cout << line << "\n";
        if (extra.plan) extra.plan(line);
      };
    ImportResult r = import_tree(*db, settings, hooks);
    // Must come before the summary, as destroying the line writes its newline. When import_tree
    // throws, unwinding does the same before the catch block prints.
    progress.reset();

    std::cout << (options.dry_run ? "dry run, nothing written: would have " : "") << "added "
              << r.added << ", updated " << r.updated << ", moved " << r.moved << ", retired "
              << r.retired << ", unchanged " << r.unchanged << "; folders added " << r.folders_added
              << ", retired " << r.folders_retired << "; skipped " << r.skipped.size() << "\n";
    for (const auto& s : r.skipped) std::cout << "skipped " << s.path << ": " << s.reason << "\n";
    for (const auto& n : r.notes) std::cout << "note " << n << "\n";
    std::cout << std::flush;
    return r.skipped.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "lumora-service import: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace lumora::service
