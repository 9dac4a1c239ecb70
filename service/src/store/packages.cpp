/*
 * Reads and writes the packages table, turning rows into Package values. The reads that return
 * packages share one column list and pass through read_all and read_package; single-row reads add
 * first on top. The reads for display or purchase filter on is_active, while create_package and
 * update_package read their row back by id alone. Retiring clears that flag and leaves the row in
 * place.
 */
#include "store/packages.hpp"

#include <string>

#include "store/db.hpp"

namespace lumora::service {

namespace {

// Kept as a macro so the compiler can join it to each WHERE literal, which is why those begin with
// a space. The column order must match the indexes in read_package.
#define PACKAGE_COLUMNS                                                                   \
  "SELECT id, name, description, category, price_cents, original_price_cents, duration, " \
  "is_recommended, sort, created_at FROM packages"

Package read_package(const Stmt& s) {
  Package p;
  p.id = s.i64(0);
  p.name = s.text(1);
  p.description = s.text(2);
  p.category = s.text(3);
  p.price_cents = s.i64(4);
  // A NULL stays an empty optional here, so a missing original price is distinct from a price of
  // 0.
  p.original_cents = s.opt_i64(5);
  p.duration = s.i64(6);
  p.recommended = s.i64(7) != 0;
  p.sort = s.i64(8);
  p.created_at = s.i64(9);
  return p;
}

std::vector<Package> read_all(Stmt s) {
  std::vector<Package> list;
  while (s.step()) list.push_back(read_package(s));
  return list;
}

// Takes the list by value so that the package can be moved out of it.
std::optional<Package> first(std::vector<Package> list) {
  if (list.empty()) return std::nullopt;
  return std::move(list.front());
}

}  // namespace

std::vector<Package> active_packages(Locked& db) {
  return read_all(db.query(PACKAGE_COLUMNS " WHERE is_active = 1 ORDER BY sort, id"));
}

std::vector<Package> recommended_packages(Locked& db) {
  return read_all(
      db.query(PACKAGE_COLUMNS " WHERE is_active = 1 AND is_recommended = 1 ORDER BY sort, id"));
}

std::vector<Package> packages_in_category(Locked& db, const std::string& category) {
  return read_all(db.query(
      PACKAGE_COLUMNS " WHERE is_active = 1 AND category = ? ORDER BY sort, id", category));
}

std::vector<Package> search_packages(Locked& db, const std::string& keyword) {
  return read_all(db.query(PACKAGE_COLUMNS " WHERE is_active = 1 AND (instr(name, ?1) > 0 OR "
                                           "instr(description, ?1) > 0) ORDER BY sort, id",
                           keyword));
}

// With (id 1, sort 1, not recommended) and (id 2, sort 9, recommended), the flag is compared first
// and id 2 wins; without any recommended package it is id 1.
std::optional<Package> default_package(Locked& db) {
  return first(read_all(db.query(
      PACKAGE_COLUMNS " WHERE is_active = 1 ORDER BY is_recommended DESC, sort, id LIMIT 1")));
}

std::optional<Package> active_package(Locked& db, int64_t id) {
  return first(read_all(db.query(PACKAGE_COLUMNS " WHERE is_active = 1 AND id = ?", id)));
}

PackageStats package_stats(Locked& db) {
  Stmt s = db.query(
      "SELECT COUNT(*), COALESCE(SUM(is_recommended), 0), COALESCE(MIN(price_cents), 0), "
      "COALESCE(MAX(price_cents), 0) FROM packages WHERE is_active = 1");
  // An aggregate without GROUP BY yields one row even for no packages; the COALESCE calls turn its
  // NULL sums and bounds into 0.
  s.step();
  return {s.i64(0), s.i64(1), s.i64(2), s.i64(3)};
}

Package create_package(Locked& db, const PackageFields& f, int64_t now) {
  int64_t id = db.insert_id(
      "INSERT INTO packages (name, description, category, price_cents, original_price_cents, "
      "duration, is_recommended, sort, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 100, ?)",
      f.name, f.description, f.category, f.price_cents, f.original_cents, f.duration,
      f.recommended ? 1 : 0, now);
  // Dereferenced without a check, so this relies on finding the row just inserted on the same
  // locked database.
  return *first(read_all(db.query(PACKAGE_COLUMNS " WHERE id = ?", id)));
}

std::optional<Package> update_package(Locked& db, int64_t id, const PackageFields& f) {
  db.run(
      "UPDATE packages SET name = ?, description = ?, category = ?, price_cents = ?, "
      "original_price_cents = ?, duration = ?, is_recommended = ? WHERE id = ?",
      f.name, f.description, f.category, f.price_cents, f.original_cents, f.duration,
      f.recommended ? 1 : 0, id);
  // An unknown id changes nothing above and finds nothing here, which gives the empty result. A
  // retired package is still updated and returned.
  return first(read_all(db.query(PACKAGE_COLUMNS " WHERE id = ?", id)));
}

bool retire_package(Locked& db, int64_t id) {
  // Testing is_active as well makes a second retirement match no row and return false.
  return db.run("UPDATE packages SET is_active = 0 WHERE id = ? AND is_active = 1", id) == 1;
}

}  // namespace lumora::service
