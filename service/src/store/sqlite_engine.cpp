/*
 * Runs the store's SQL on a SQLite file, behind the same Connection and StmtImpl interfaces as the
 * other engine. SqliteConnection prepares each SQL text once and keeps it in cache_; a SqliteStmt
 * borrows that statement, marks it in use and gives it back when destroyed. If the cached one is
 * busy, a separate statement is prepared for that use. Statements point into the connection and
 * its cache, so they must be gone before the connection closes.
 */
#include <sqlite3.h>

#include <map>

#include "store/engines.hpp"

namespace lumora::service {

namespace {

class SqliteConnection;

class SqliteStmt : public StmtImpl {
 public:
  // `in_use` is the cache slot's flag when the statement is cached; a statement prepared
  // beside a busy cached one is owned and finalised here.
  SqliteStmt(sqlite3_stmt* stmt, sqlite3* db, bool* in_use)
      : stmt_(stmt), db_(db), in_use_(in_use) {}
  ~SqliteStmt() override {
    if (in_use_) {
      // The reset ends any read still open, which could otherwise hold its lock, and clearing the
      // bindings keeps old values from reaching the next user of the statement.
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
      *in_use_ = false;
    } else {
      sqlite3_finalize(stmt_);
    }
  }
  int parameter_count() const override { return sqlite3_bind_parameter_count(stmt_); }
  void bind_i64(int index, int64_t value) override {
    check(sqlite3_bind_int64(stmt_, index, value));
  }
  void bind_f64(int index, double value) override {
    check(sqlite3_bind_double(stmt_, index, value));
  }
  void bind_text(int index, std::string_view value) override {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's view may end before the
    // statement is stepped.
    check(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8));
  }
  void bind_null(int index) override { check(sqlite3_bind_null(stmt_, index)); }
  bool step() override {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The message is copied before the reset, since later calls on the connection can replace it.
    std::string message = sqlite3_errmsg(db_);
    sqlite3_reset(stmt_);
    throw DbError(message);
  }
  int64_t i64(int column) const override { return sqlite3_column_int64(stmt_, column); }
  double f64(int column) const override { return sqlite3_column_double(stmt_, column); }
  std::string text(int column) const override {
    // Asks for the text before the byte count, so that the count belongs to the UTF-8 form. A null
    // pointer, as for a NULL column, becomes an empty string.
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    if (!p) return {};
    return std::string(reinterpret_cast<const char*>(p),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  bool null(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) throw DbError(std::string("cannot bind a value: ") + sqlite3_errstr(rc));
  }
  sqlite3_stmt* stmt_;
  sqlite3* db_;
  bool* in_use_;
};

class SqliteConnection : public Connection {
 public:
  explicit SqliteConnection(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      // SQLite usually supplies a handle even when opening fails. It holds the message and still
      // has to be closed here, as the destructor will not run.
      std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open database";
      sqlite3_close(db_);
      db_ = nullptr;
      throw DbError(message);
    }
    // A locked database is retried for up to 5000 milliseconds before a call fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    // With write-ahead logging, readers can go on while another connection writes.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=NORMAL");
    // SQLite enforces foreign keys per connection, so this is repeated on each open.
    exec("PRAGMA foreign_keys=ON");
  }
  ~SqliteConnection() override {
    // Cached statements go first, because sqlite3_close refuses to close a connection that still
    // has some.
    for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.stmt);
    if (db_) sqlite3_close(db_);
  }

  std::unique_ptr<StmtImpl> prepare(const char* sql) override {
    // The map's transparent comparison finds the text without building a std::string.
    auto it = cache_.find(std::string_view(sql));
    // The same SQL is already being stepped, perhaps in an outer loop; sharing its statement would
    // disturb that loop's position and bindings. The null flag passed below tells SqliteStmt to
    // finalise its own.
    if (it != cache_.end() && it->second.in_use) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
        throw DbError(sqlite3_errmsg(db_));
      return std::make_unique<SqliteStmt>(stmt, db_, nullptr);
    }
    if (it == cache_.end()) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
        throw DbError(sqlite3_errmsg(db_));
      it = cache_.emplace(sql, Cached{stmt, false}).first;
    }
    it->second.in_use = true;
    // Map entries do not move when others are added, so the pointer to in_use stays valid.
    return std::make_unique<SqliteStmt>(it->second.stmt, db_, &it->second.in_use);
  }

  void exec(const char* sql) override {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      std::string message = error ? error : "sqlite error";
      // The error text was allocated by SQLite and must go back through sqlite3_free, which
      // accepts null.
      sqlite3_free(error);
      throw DbError(message);
    }
  }
  // Counts the rows of the latest INSERT, UPDATE or DELETE; a SELECT leaves the number as it was.
  int changes() const override { return sqlite3_changes(db_); }
  // Takes the write lock at the start, so a transaction that reads before it writes cannot fail
  // later when it tries to upgrade its lock.
  void begin() override { exec("BEGIN IMMEDIATE"); }

 private:
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  sqlite3* db_ = nullptr;
  std::map<std::string, Cached, std::less<>> cache_;
};

}  // namespace

std::unique_ptr<Connection> open_sqlite(const std::filesystem::path& file) {
  return std::make_unique<SqliteConnection>(file);
}

}  // namespace lumora::service
