// Database access over two engines: SQLite in the data directory (one connection) or
// PostgreSQL (a small pool of connections). Store functions write one body of SQL that both
// accept: `?` / `?N` placeholders, `INSERT ... RETURNING id` through insert_id(), upserts as
// `ON CONFLICT ... DO UPDATE`. What differs between the engines stays in db.cpp.
// Every value from outside is bound, never spliced.
//
// SQL runs only through a `Locked` (or a `Tx`, which is one): holding either is the proof
// that this thread holds a connection, so store functions take one as argument. A function
// that writes more than one statement takes a `Tx`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumora::service {

enum class Engine { kSqlite, kPostgres };

struct DbError : std::runtime_error {
  explicit DbError(const std::string& message, bool retryable = false)
      : std::runtime_error(message), retryable(retryable) {}
  // A serialization failure or deadlock: running the whole transaction again may succeed.
  bool retryable;
};

// One statement of an engine, as Stmt drives it.
class StmtImpl {
 public:
  virtual ~StmtImpl() = default;
  virtual int parameter_count() const = 0;
  virtual void bind_i64(int index, int64_t value) = 0;
  virtual void bind_f64(int index, double value) = 0;
  virtual void bind_text(int index, std::string_view value) = 0;
  virtual void bind_null(int index) = 0;
  virtual bool step() = 0;
  virtual int64_t i64(int column) const = 0;
  virtual double f64(int column) const = 0;
  virtual std::string text(int column) const = 0;
  virtual bool null(int column) const = 0;
};

class Stmt {
 public:
  explicit Stmt(std::unique_ptr<StmtImpl> impl) : impl_(std::move(impl)) {}

  // Every bind is checked: a wrong index or a failed bind throws rather than running
  // the statement with a missing value.
  void bind(int index, int64_t value) { impl_->bind_i64(index, value); }
  void bind(int index, int value) { bind(index, static_cast<int64_t>(value)); }
  void bind(int index, double value) { impl_->bind_f64(index, value); }
  void bind(int index, std::string_view value) { impl_->bind_text(index, value); }
  void bind(int index, const std::string& value) { bind(index, std::string_view(value)); }
  void bind(int index, const char* value) { bind(index, std::string_view(value)); }
  void bind(int index, std::nullptr_t) { impl_->bind_null(index); }
  template <typename T>
  void bind(int index, const std::optional<T>& value) {
    if (value)
      bind(index, *value);
    else
      bind(index, nullptr);
  }
  int parameter_count() const { return impl_->parameter_count(); }

  // True while a row is available; throws on any error.
  bool step() { return impl_->step(); }
  void run() {
    while (step()) {
    }
  }

  int64_t i64(int column) const { return impl_->i64(column); }
  double f64(int column) const { return impl_->f64(column); }
  std::string text(int column) const { return impl_->text(column); }
  bool null(int column) const { return impl_->null(column); }
  std::optional<int64_t> opt_i64(int column) const {
    return null(column) ? std::nullopt : std::optional<int64_t>(i64(column));
  }

 private:
  std::unique_ptr<StmtImpl> impl_;
};

// One connection of an engine.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual std::unique_ptr<StmtImpl> prepare(const char* sql) = 0;
  // Fixed SQL only (schema, transaction control).
  virtual void exec(const char* sql) = 0;
  // Rows the last statement changed.
  virtual int changes() const = 0;
  // Starts a transaction that writes: on SQLite it takes the write lock at once.
  virtual void begin() = 0;
  // Repairs a connection the server dropped; false when it stays broken.
  virtual bool usable() { return true; }
};

class Locked;
class Tx;

class Db {
 public:
  // SQLite in this file.
  explicit Db(const std::filesystem::path& file);
  // `database` is a postgresql:// (or postgres://) address, or empty for SQLite at
  // `sqlite_file`; `pool` connections for PostgreSQL.
  static std::unique_ptr<Db> open(const std::string& database,
                                  const std::filesystem::path& sqlite_file, size_t pool = 8);
  static bool is_postgres_address(std::string_view database);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  Engine engine() const { return engine_; }
  // Holds a connection for the caller's scope.
  Locked lock();
  // Brings the schema to the newest version; safe while other processes start at once.
  void migrate();
  // True when the database answers a query.
  bool ready();

  // Runs `fn` in a transaction and hands back what it returns. A serialization failure or
  // deadlock runs it again from the start, a few times at most. `fn` commits; leaving
  // without commit rolls back.
  template <typename F>
  auto transact(F&& fn) -> decltype(fn(std::declval<Tx&>()));

 private:
  friend class Locked;
  Db(Engine engine, std::vector<std::unique_ptr<Connection>> connections);
  Connection* acquire();
  void release(Connection* connection);
  Engine engine_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::vector<Connection*> idle_;
  std::mutex mutex_;
  std::condition_variable returned_;
};

// A connection held for as long as this object lives. A thread that already holds one of
// this database's connections gets the same one again, so nested scopes never wait on
// themselves.
class Locked {
 public:
  explicit Locked(Db& db);
  ~Locked();
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  // A second live statement of the same SQL gets its own prepared statement rather
  // than silently resetting the first.
  Stmt prepare(const char* sql) { return Stmt(connection_->prepare(sql)); }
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
  // An INSERT that hands back the new row's id.
  template <typename... Args>
  int64_t insert_id(const std::string& sql, const Args&... args) {
    std::string returning = sql + " RETURNING id";
    Stmt stmt = query(returning.c_str(), args...);
    if (!stmt.step()) throw DbError("no id returned");
    int64_t id = stmt.i64(0);
    stmt.run();
    return id;
  }
  // Fixed SQL only (schema, transaction control).
  void exec(const char* sql) { connection_->exec(sql); }
  int changes() const { return connection_->changes(); }
  Engine engine() const { return db_.engine(); }

 protected:
  void begin() { connection_->begin(); }
  Db& db_;

 private:
  Connection* connection_;
  bool owner_;
};

// BEGIN ... COMMIT, rolled back when left without commit(). Holds the connection.
class Tx : public Locked {
 public:
  explicit Tx(Db& db);
  ~Tx();
  void commit();

 private:
  bool done_ = false;
};

template <typename F>
auto Db::transact(F&& fn) -> decltype(fn(std::declval<Tx&>())) {
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    try {
      Tx tx(*this);
      return fn(tx);
    } catch (const DbError& e) {
      if (!e.retryable || attempt >= kAttempts) throw;
    }
    // Spread the retries so that the same contenders do not meet again at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt * (1 + std::rand() % 5)));
  }
}

}  // namespace lumora::service
