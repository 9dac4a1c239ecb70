// SQLite access: one connection behind a lock, cached prepared statements and
// versioned schema migrations. Every value from outside is bound, never spliced.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumora::service {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Stmt {
 public:
  Stmt(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Stmt(Stmt&& other) noexcept : stmt_(other.stmt_), db_(other.db_) { other.stmt_ = nullptr; }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  void bind(int index, int64_t value);
  void bind(int index, int value) { bind(index, static_cast<int64_t>(value)); }
  void bind(int index, double value);
  void bind(int index, std::string_view value);
  void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
  void bind(int index, const char* value) { bind(index, std::string_view(value)); }
  void bind(int index, std::nullptr_t);
  template <typename T>
  void bind(int index, const std::optional<T>& value) {
    if (value)
      bind(index, *value);
    else
      bind(index, nullptr);
  }

  // True while a row is available; throws on any error.
  bool step();
  void run() {
    while (step()) {
    }
  }

  int64_t i64(int column) const { return sqlite3_column_int64(stmt_, column); }
  double f64(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string text(int column) const;
  bool null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::optional<int64_t> opt_i64(int column) const {
    return null(column) ? std::nullopt : std::optional<int64_t>(i64(column));
  }

 private:
  sqlite3_stmt* stmt_;
  sqlite3* db_;
};

class Db {
 public:
  explicit Db(const std::filesystem::path& file);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // All use of the connection happens under this lock.
  std::unique_lock<std::recursive_mutex> lock() { return std::unique_lock(mutex_); }

  Stmt prepare(const char* sql);
  template <typename... Args>
  Stmt query(const char* sql, const Args&... args) {
    Stmt stmt = prepare(sql);
    int index = 1;
    (stmt.bind(index++, args), ...);
    return stmt;
  }
  template <typename... Args>
  int run(const char* sql, const Args&... args) {
    query(sql, args...).run();
    return changes();
  }
  // Fixed SQL only (schema, pragmas, transaction control).
  void exec(const char* sql);
  int changes() const { return sqlite3_changes(db_); }
  int64_t last_id() const { return sqlite3_last_insert_rowid(db_); }

  void migrate();

 private:
  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left without commit(). Holds the lock.
class Tx {
 public:
  explicit Tx(Db& db);
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  void commit();

 private:
  Db& db_;
  std::unique_lock<std::recursive_mutex> lock_;
  bool done_ = false;
};

}  // namespace lumora::service
