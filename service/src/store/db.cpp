/*
 * Holds the schema and manages the connections for two engines, SQLite and PostgreSQL. A Db keeps
 * a pool of connections; a Locked borrows one for its lifetime, and a Tx is a Locked with a
 * transaction around it. A thread-local list records what each thread holds, so nested scopes on
 * the same database share one connection and any transaction open on it. Scopes must therefore end
 * on the thread that opened them. migrate() brings the schema up to the last entry of the engine's
 * list and has to run before code that uses the tables.
 */
#include "store/db.hpp"

#include <algorithm>
#include <utility>

#include "store/engines.hpp"

namespace lumora::service {

namespace {

// The connections this thread holds, per database, with how many scopes share each.
struct Held {
  Db* db;
  Connection* connection;
  // Counts the live Locked and Tx scopes; the connection goes back to the pool when it reaches 0.
  int depth;
  // Set while a Tx is open, so that a second one on the same thread can be refused.
  bool in_tx;
};

// Each thread sees just its own entries, so the list needs no mutex.
thread_local std::vector<Held> t_held;

// The pointer leads into t_held and may dangle once an entry is added or removed, so it should not
// be kept across the opening or closing of an outermost scope. Null means the thread holds nothing
// of this database.
Held* held_by_this_thread(Db* db) {
  for (Held& h : t_held)
    if (h.db == db) return &h;
  return nullptr;
}

}  // namespace

// Each entry moves the schema one version forward; entries are never edited once shipped.
const std::vector<const char*>& sqlite_migrations() {
  // An entry's place is its version: the first takes an empty database to 1, the second takes it
  // to 2. An edit to an old entry would never reach databases already past it, so changes go in a
  // new entry at the end. Some constraints carry logic: the primary key of ad_credits is what the
  // upsert in credit_ad_view() conflicts on, and a null retired_at keeps a row in the catalogue.
  static const std::vector<const char*> list = {
      R"sql(
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  openid TEXT UNIQUE,
  phone TEXT UNIQUE,
  nickname TEXT NOT NULL,
  avatar TEXT NOT NULL DEFAULT '',
  invite_code TEXT NOT NULL UNIQUE,
  friend_invite_id TEXT NOT NULL DEFAULT '',
  inviter_id INTEGER REFERENCES users(id),
  is_admin INTEGER NOT NULL DEFAULT 0,
  vip_expire_at INTEGER,
  browse_points INTEGER NOT NULL DEFAULT 0 CHECK (browse_points >= 0),
  download_points INTEGER NOT NULL DEFAULT 0 CHECK (download_points >= 0),
  topup_day INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE point_log (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  point_type TEXT NOT NULL,
  delta INTEGER NOT NULL,
  reason TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  related_id TEXT NOT NULL DEFAULT '',
  day INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX point_log_user_day ON point_log(user_id, day);
CREATE TABLE sms_codes (
  phone TEXT PRIMARY KEY,
  code TEXT NOT NULL,
  sent_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE wechat_sessions (
  state TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  user_id INTEGER REFERENCES users(id),
  is_new INTEGER NOT NULL DEFAULT 0,
  login_code TEXT
);
CREATE TABLE ad_tickets (
  ticket TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id),
  kind TEXT NOT NULL,
  UNIQUE (user_id, kind)
);
CREATE TABLE ad_credits (
  user_id INTEGER NOT NULL REFERENCES users(id),
  kind TEXT NOT NULL,
  day INTEGER NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY (user_id, kind, day)
);
CREATE TABLE folders (
  id INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES folders(id),
  name TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,
  sort INTEGER NOT NULL
);
CREATE TABLE blobs (
  id INTEGER PRIMARY KEY,
  rel_path TEXT NOT NULL UNIQUE,
  style TEXT NOT NULL,
  size INTEGER NOT NULL
);
CREATE TABLE papers (
  id INTEGER PRIMARY KEY,
  folder_id INTEGER NOT NULL REFERENCES folders(id),
  file_name TEXT NOT NULL,
  file_style TEXT NOT NULL,
  blob_id INTEGER NOT NULL REFERENCES blobs(id),
  create_time INTEGER NOT NULL,
  click_count INTEGER NOT NULL DEFAULT 0,
  UNIQUE (folder_id, file_name)
);
CREATE TABLE categories (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  icon TEXT NOT NULL,
  gradient TEXT NOT NULL,
  sort INTEGER NOT NULL
);
CREATE TABLE packages (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT 'vip',
  price_cents INTEGER NOT NULL CHECK (price_cents >= 0),
  original_price_cents INTEGER,
  duration INTEGER NOT NULL CHECK (duration > 0),
  is_recommended INTEGER NOT NULL DEFAULT 0,
  is_active INTEGER NOT NULL DEFAULT 1,
  sort INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  order_no TEXT NOT NULL UNIQUE,
  user_id INTEGER NOT NULL REFERENCES users(id),
  package_id INTEGER NOT NULL REFERENCES packages(id),
  package_name TEXT NOT NULL,
  duration INTEGER NOT NULL,
  amount_cents INTEGER NOT NULL,
  payment_method TEXT NOT NULL,
  status INTEGER NOT NULL,
  cancel_reason TEXT NOT NULL DEFAULT '',
  refund_reason TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  paid_at INTEGER,
  cancelled_at INTEGER,
  refunded_at INTEGER,
  vip_before INTEGER,
  vip_after INTEGER
);
CREATE INDEX orders_user ON orders(user_id, created_at);
CREATE TABLE payments (
  id INTEGER PRIMARY KEY,
  order_no TEXT NOT NULL REFERENCES orders(order_no),
  method TEXT NOT NULL,
  client_type TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql",
      // Imported papers: where their file was and what it looked like, and retirement.
      R"sql(
ALTER TABLE folders ADD COLUMN retired_at INTEGER;
ALTER TABLE papers ADD COLUMN retired_at INTEGER;
ALTER TABLE papers ADD COLUMN imported INTEGER NOT NULL DEFAULT 0;
ALTER TABLE papers ADD COLUMN source_size INTEGER;
ALTER TABLE papers ADD COLUMN source_mtime INTEGER;
ALTER TABLE blobs ADD COLUMN sha256 TEXT;
)sql",
  };
  return list;
}

// The same tables in PostgreSQL's types; ids come from identity columns.
const std::vector<const char*>& postgres_migrations() {
  // The entries match the SQLite list step for step, so a schema change needs an entry in both.
  // Numbers are BIGINT because PostgreSQL's INTEGER has only 32 bits. BY DEFAULT lets an insert
  // supply its own id, but such an id does not advance the identity sequence.
  static const std::vector<const char*> list = {
      R"sql(
CREATE TABLE users (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  openid TEXT UNIQUE,
  phone TEXT UNIQUE,
  nickname TEXT NOT NULL,
  avatar TEXT NOT NULL DEFAULT '',
  invite_code TEXT NOT NULL UNIQUE,
  friend_invite_id TEXT NOT NULL DEFAULT '',
  inviter_id BIGINT REFERENCES users(id),
  is_admin BIGINT NOT NULL DEFAULT 0,
  vip_expire_at BIGINT,
  browse_points BIGINT NOT NULL DEFAULT 0 CHECK (browse_points >= 0),
  download_points BIGINT NOT NULL DEFAULT 0 CHECK (download_points >= 0),
  topup_day BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL
);
CREATE TABLE point_log (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  user_id BIGINT NOT NULL REFERENCES users(id),
  point_type TEXT NOT NULL,
  delta BIGINT NOT NULL,
  reason TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  related_id TEXT NOT NULL DEFAULT '',
  day BIGINT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE INDEX point_log_user_day ON point_log(user_id, day);
CREATE TABLE sms_codes (
  phone TEXT PRIMARY KEY,
  code TEXT NOT NULL,
  sent_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  attempts BIGINT NOT NULL DEFAULT 0
);
CREATE TABLE wechat_sessions (
  state TEXT PRIMARY KEY,
  status TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  user_id BIGINT REFERENCES users(id),
  is_new BIGINT NOT NULL DEFAULT 0,
  login_code TEXT
);
CREATE TABLE ad_tickets (
  ticket TEXT PRIMARY KEY,
  user_id BIGINT NOT NULL REFERENCES users(id),
  kind TEXT NOT NULL,
  UNIQUE (user_id, kind)
);
CREATE TABLE ad_credits (
  user_id BIGINT NOT NULL REFERENCES users(id),
  kind TEXT NOT NULL,
  day BIGINT NOT NULL,
  count BIGINT NOT NULL,
  PRIMARY KEY (user_id, kind, day)
);
CREATE TABLE folders (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  parent_id BIGINT REFERENCES folders(id),
  name TEXT NOT NULL,
  path TEXT NOT NULL UNIQUE,
  sort BIGINT NOT NULL
);
CREATE TABLE blobs (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  rel_path TEXT NOT NULL UNIQUE,
  style TEXT NOT NULL,
  size BIGINT NOT NULL
);
CREATE TABLE papers (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  folder_id BIGINT NOT NULL REFERENCES folders(id),
  file_name TEXT NOT NULL,
  file_style TEXT NOT NULL,
  blob_id BIGINT NOT NULL REFERENCES blobs(id),
  create_time BIGINT NOT NULL,
  click_count BIGINT NOT NULL DEFAULT 0,
  UNIQUE (folder_id, file_name)
);
CREATE TABLE categories (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  icon TEXT NOT NULL,
  gradient TEXT NOT NULL,
  sort BIGINT NOT NULL
);
CREATE TABLE packages (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  name TEXT NOT NULL,
  description TEXT NOT NULL,
  category TEXT NOT NULL DEFAULT 'vip',
  price_cents BIGINT NOT NULL CHECK (price_cents >= 0),
  original_price_cents BIGINT,
  duration BIGINT NOT NULL CHECK (duration > 0),
  is_recommended BIGINT NOT NULL DEFAULT 0,
  is_active BIGINT NOT NULL DEFAULT 1,
  sort BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL
);
CREATE TABLE orders (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  order_no TEXT NOT NULL UNIQUE,
  user_id BIGINT NOT NULL REFERENCES users(id),
  package_id BIGINT NOT NULL REFERENCES packages(id),
  package_name TEXT NOT NULL,
  duration BIGINT NOT NULL,
  amount_cents BIGINT NOT NULL,
  payment_method TEXT NOT NULL,
  status BIGINT NOT NULL,
  cancel_reason TEXT NOT NULL DEFAULT '',
  refund_reason TEXT NOT NULL DEFAULT '',
  created_at BIGINT NOT NULL,
  paid_at BIGINT,
  cancelled_at BIGINT,
  refunded_at BIGINT,
  vip_before BIGINT,
  vip_after BIGINT
);
CREATE INDEX orders_user ON orders(user_id, created_at);
CREATE TABLE payments (
  id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  order_no TEXT NOT NULL REFERENCES orders(order_no),
  method TEXT NOT NULL,
  client_type TEXT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
-- SQLite's instr(), so that searches read the same on both engines.
CREATE FUNCTION instr(haystack TEXT, needle TEXT) RETURNS BIGINT
  LANGUAGE sql IMMUTABLE STRICT AS 'SELECT strpos(haystack, needle)';
)sql",
      R"sql(
ALTER TABLE folders ADD COLUMN retired_at BIGINT;
ALTER TABLE papers ADD COLUMN retired_at BIGINT;
ALTER TABLE papers ADD COLUMN imported BIGINT NOT NULL DEFAULT 0;
ALTER TABLE papers ADD COLUMN source_size BIGINT;
ALTER TABLE papers ADD COLUMN source_mtime BIGINT;
ALTER TABLE blobs ADD COLUMN sha256 TEXT;
)sql",
  };
  return list;
}

// connections_ owns the connections for the life of the Db; idle_ holds plain pointers to those
// nobody has borrowed.
Db::Db(Engine engine, std::vector<std::unique_ptr<Connection>> connections)
    : engine_(engine), connections_(std::move(connections)) {
  for (auto& c : connections_) idle_.push_back(c.get());
}

Db::Db(const std::filesystem::path& file) : engine_(Engine::kSqlite) {
  // SQLite writes through one connection: a pool of one.
  connections_.push_back(open_sqlite(file));
  idle_.push_back(connections_.back().get());
}

bool Db::is_postgres_address(std::string_view database) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  return database.rfind("postgresql://", 0) == 0 || database.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Db> Db::open(const std::string& database, const std::filesystem::path& sqlite_file,
                             size_t pool) {
  // An empty address selects the SQLite file, and the pool size is then ignored.
  if (database.empty()) return std::make_unique<Db>(sqlite_file);
  if (!is_postgres_address(database)) throw DbError("--database takes a postgresql:// address");
  std::vector<std::unique_ptr<Connection>> connections;
  // At least one connection is opened even for a pool of 0; with none, acquire() would wait
  // forever.
  for (size_t i = 0; i < std::max<size_t>(pool, 1); ++i)
    connections.push_back(open_postgres(database));
  return std::unique_ptr<Db>(new Db(Engine::kPostgres, std::move(connections)));
}

Db::~Db() = default;

// Blocks without a time limit until a connection is idle. The predicate is checked again after
// each wake-up, which covers spurious ones and connections another thread took first. The
// connection returned last is handed out first.
Connection* Db::acquire() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [&] { return !idle_.empty(); });
  Connection* c = idle_.back();
  idle_.pop_back();
  return c;
}

void Db::release(Connection* connection) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(connection);
  }
  // Notified after the mutex is released, so the woken thread does not run straight into it. One
  // connection came back, so one waiter is enough.
  returned_.notify_one();
}

// The scope is constructed directly in the caller's variable, without a copy, so it counts once in
// the depth.
Locked Db::lock() { return Locked(*this); }

// Reports a lost connection as false too, since the Locked constructor throws DbError for it. With
// all connections in use it waits like any other caller.
bool Db::ready() {
  try {
    Locked db(*this);
    return db.query("SELECT 1").step();
  } catch (const DbError&) {
    return false;
  }
}

// A thread that already holds a connection of this database joins it. Besides letting inner calls
// see the outer transaction's writes, this prevents a deadlock: with a pool of one, a nested
// acquire() would wait for the connection its own thread holds.
Locked::Locked(Db& db) : db_(db), connection_(nullptr), owner_(false) {
  for (Held& h : t_held)
    if (h.db == &db) {
      ++h.depth;
      connection_ = h.connection;
      return;
    }
  connection_ = db.acquire();
  if (!connection_->usable()) {
    // The destructor does not run for a constructor that throws, so the connection has to be given
    // back here or the pool would lose it.
    db.release(connection_);
    throw DbError("the database connection is lost");
  }
  owner_ = true;
  t_held.push_back({&db, connection_, 1, false});
}

// Whichever scope ends last returns the connection: with an outer and an inner scope, depth goes
// from 2 to 1 and stays held, then to 0 and is released.
Locked::~Locked() {
  auto it = std::find_if(t_held.begin(), t_held.end(), [&](const Held& h) { return h.db == &db_; });
  if (it == t_held.end()) return;
  if (--it->depth > 0) return;
  // The entry goes before the connection does, so this thread never lists one that another may
  // already be using.
  t_held.erase(it);
  db_.release(connection_);
}

// The stored version is the number of entries applied, and so also the index of the next one. With
// two entries, a database at version 1 runs just the second and ends at 2; one at 2 runs nothing.
// SQLite commits after each entry, PostgreSQL once for all of them.
void Db::migrate() {
  Locked db(*this);
  const auto& migrations = engine_ == Engine::kSqlite ? sqlite_migrations() : postgres_migrations();
  if (engine_ == Engine::kSqlite) {
    int64_t version = 0;
    {
      Stmt stmt = db.prepare("PRAGMA user_version");
      if (stmt.step()) version = stmt.i64(0);
    }
    for (size_t v = static_cast<size_t>(version); v < migrations.size(); ++v) {
      // Takes the write lock at once instead of at the first write.
      db.exec("BEGIN IMMEDIATE");
      try {
        db.exec(migrations[v]);
        std::string pragma = "PRAGMA user_version=" + std::to_string(v + 1);
        db.exec(pragma.c_str());
        db.exec("COMMIT");
      } catch (...) {
        // Ends the transaction before the connection returns to the pool; the rethrow lets the
        // caller see why the migration failed.
        db.exec("ROLLBACK");
        throw;
      }
    }
    return;
  }
  // Several instances may start at once: the first to take the lock migrates, the others
  // then find the schema current.
  db.exec("BEGIN");
  try {
    // Held until the transaction ends, so COMMIT and ROLLBACK both free it. Every instance must
    // use the same key, or they would not exclude each other.
    db.exec("SELECT pg_advisory_xact_lock(7306845)");
    // Comes after the lock because concurrent CREATE TABLE IF NOT EXISTS statements can still
    // collide in PostgreSQL.
    db.exec("CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)");
    int64_t version = 0;
    {
      // Read only once the lock is held, so a waiting instance sees what the first one committed.
      // MAX over an empty table is null, which COALESCE turns into 0, a new database.
      Stmt stmt = db.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_version");
      if (stmt.step()) version = stmt.i64(0);
    }
    for (size_t v = static_cast<size_t>(version); v < migrations.size(); ++v) {
      db.exec(migrations[v]);
      // Delete and insert leave a single row with the current version.
      db.run("DELETE FROM schema_version");
      db.run("INSERT INTO schema_version (version) VALUES (?)", static_cast<int64_t>(v + 1));
    }
    db.exec("COMMIT");
  } catch (...) {
    db.exec("ROLLBACK");
    throw;
  }
}

// The Locked base runs first, so this thread is sure to have an entry to look up. If the body
// throws, the base destructor still lowers the depth and leaves an outer transaction as it was.
Tx::Tx(Db& db) : Locked(db) {
  // The engines disagree on a BEGIN inside a transaction; neither is what the caller meant.
  Held* held = held_by_this_thread(&db);
  if (held->in_tx) throw DbError("a transaction inside a transaction");
  begin();
  // Set only after begin() succeeds; a failed start must not mark the connection as being in a
  // transaction.
  held->in_tx = true;
}

// Leaving the scope without commit(), by an early return or an exception, undoes the work. This
// runs before the Locked destructor, so the entry still exists and the rollback comes before the
// connection can be released.
Tx::~Tx() {
  if (!done_) {
    try {
      // An exception leaving a destructor would end the program, so a failed rollback is
      // swallowed.
      exec("ROLLBACK");
    } catch (...) {
    }
    held_by_this_thread(&db_)->in_tx = false;
  }
}

void Tx::commit() {
  exec("COMMIT");
  // Reached only if COMMIT did not throw; otherwise done_ stays false and the destructor rolls
  // back. Clearing in_tx lets the thread open another Tx while this object still lives.
  done_ = true;
  held_by_this_thread(&db_)->in_tx = false;
}

}  // namespace lumora::service
