// SQLite access: one connection behind a lock, cached prepared statements and
// versioned schema migrations. Every value from outside is bound, never spliced.
//
// SQL runs only through a `Locked` (or a `Tx`, which is one): holding either is the
// proof that the connection's lock is held, so store functions take one as argument.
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
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&&) = delete;
  ~Stmt();

  // Every bind is checked: a wrong index or a failed bind throws rather than running
  // the statement with a missing value.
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
  int parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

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
  friend class Locked;
  // `in_use` is the cache slot's flag when the statement is cached; a statement
  // prepared beside a busy cached one is owned and finalised here.
  Stmt(sqlite3_stmt* stmt, sqlite3* db, bool* in_use) : stmt_(stmt), db_(db), in_use_(in_use) {}
  void check(int rc);
  sqlite3_stmt* stmt_;
  sqlite3* db_;
  bool* in_use_;
};

class Locked;

class Db {
 public:
  explicit Db(const std::filesystem::path& file);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Takes the connection's lock for the caller's scope.
  Locked lock();
  void migrate();

 private:
  friend class Locked;
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
  std::map<std::string, Cached, std::less<>> cache_;
};

// The connection with its lock held for as long as this object lives.
class Locked {
 public:
  explicit Locked(Db& db);
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // A second live statement of the same SQL gets its own prepared statement rather
  // than silently resetting the first.
  Stmt prepare(const char* sql);
  template <typename... Args>
  Stmt query(const char* sql, const Args&... args) {
    Stmt stmt = prepare(sql);
    if (stmt.parameter_count() != static_cast<int>(sizeof...(Args)))
      throw DbError("wrong number of parameters for: " + std::string(sql));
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
  int changes() const { return sqlite3_changes(db_.db_); }
  int64_t last_id() const { return sqlite3_last_insert_rowid(db_.db_); }

 private:
  Db& db_;
  std::unique_lock<std::recursive_mutex> lock_;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left without commit(). Holds the lock.
class Tx : public Locked {
 public:
  explicit Tx(Db& db);
  ~Tx();
  void commit();

 private:
  bool done_ = false;
};

}  // namespace lumora::service
