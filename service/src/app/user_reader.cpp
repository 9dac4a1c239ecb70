/*
 * Looks up a user id in SQLite through a read-only connection and prepared statement kept per
 * thread and per file. The first call on a thread opens them and later calls reuse them.
 */
#include "app/user_reader.hpp"

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>

namespace lumora::service {

namespace {

struct Reader {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  // The statement goes before its connection; both calls accept null, which a half-opened Reader
  // relies on.
  ~Reader() {
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
  }
};

Reader* reader_for(const std::string& file) {
  // SQLITE_OPEN_NOMUTEX requires that no two threads use a connection at once, which thread_local
  // ensures.
  thread_local std::map<std::string, std::unique_ptr<Reader>> readers;
  auto& reader = readers[file];
  if (reader) return reader.get();
  auto fresh = std::make_unique<Reader>();
  if (sqlite3_open_v2(file.c_str(), &fresh->db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(fresh->db, 1000) != SQLITE_OK ||
      sqlite3_prepare_v2(fresh->db, "SELECT 1 FROM users WHERE id = ?", -1, &fresh->stmt,
                         nullptr) != SQLITE_OK)
    return nullptr;
  // Stored only once every step has succeeded, so a failed open is tried again on the next call.
  reader = std::move(fresh);
  return reader.get();
}

}  // namespace

std::optional<bool> UserReader::user_exists(int64_t user_id) const {
  Reader* reader = reader_for(database_.string());
  if (!reader) return std::nullopt;
  sqlite3_reset(reader->stmt);
  if (sqlite3_bind_int64(reader->stmt, 1, user_id) != SQLITE_OK) return std::nullopt;
  int rc = sqlite3_step(reader->stmt);
  // Ends the read now; a statement left on its row would keep its old snapshot of the database
  // open.
  sqlite3_reset(reader->stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::nullopt;
}

}  // namespace lumora::service
