/*
 * Keeps the click counts of papers and the catalogue version in the database, lists the category
 * cards and passes download charges on to the points store.
 */
#include "store/papers.hpp"

#include "store/db.hpp"
#include "store/points.hpp"

namespace lumora::service {

bool charge_download(Tx& db, int64_t user_id, int64_t paper_id, int64_t now) {
  return consume_points(db, user_id, "download", kDownloadPrice, "下载试卷",
                        std::to_string(paper_id), now);
}

// The version is compared as text; "0" stands for a counter never bumped, so the first bump to "1"
// already shows as a change.
std::string catalogue_version(Locked& db) {
  Stmt s = db.query("SELECT value FROM meta WHERE key = 'catalogue_version'");
  return s.step() ? s.text(0) : "0";
}

void bump_catalogue_version(Locked& db) {
  // The increment happens inside one statement, so concurrent bumps are not lost. The casts make
  // it numeric: '9' becomes '10'.
  db.run(
      "INSERT INTO meta (key, value) VALUES ('catalogue_version', '1') "
      "ON CONFLICT(key) DO UPDATE SET value = CAST(CAST(meta.value AS BIGINT) + 1 AS TEXT)");
}

int64_t click_count(Locked& db, int64_t paper_id) {
  Stmt s = db.query("SELECT click_count FROM papers WHERE id = ?", paper_id);
  return s.step() ? s.i64(0) : 0;
}

int64_t add_click(Locked& db, int64_t paper_id) {
  db.run("UPDATE papers SET click_count = click_count + 1 WHERE id = ?", paper_id);
  // For an unknown paper the update matches no row and this returns 0.
  return click_count(db, paper_id);
}

int64_t popular_paper_count(Locked& db, int64_t min_clicks) {
  Stmt s = db.query("SELECT COUNT(*) FROM papers WHERE click_count >= ?", min_clicks);
  return s.step() ? s.i64(0) : 0;
}

std::vector<Category> categories(Locked& db) {
  std::vector<Category> list;
  Stmt s = db.query("SELECT id, name, description, icon, gradient FROM categories ORDER BY sort");
  while (s.step()) list.push_back({s.i64(0), s.text(1), s.text(2), s.text(3), s.text(4)});
  return list;
}

}  // namespace lumora::service
