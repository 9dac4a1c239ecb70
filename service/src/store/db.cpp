#include "store/db.hpp"

#include <vector>

namespace lumora::service {

Stmt::Stmt(Stmt&& other) noexcept : stmt_(other.stmt_), db_(other.db_), in_use_(other.in_use_) {
  other.stmt_ = nullptr;
}

Stmt::~Stmt() {
  if (!stmt_) return;
  if (in_use_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
}

void Stmt::check(int rc) {
  if (rc != SQLITE_OK) throw DbError(std::string("cannot bind a value: ") + sqlite3_errstr(rc));
}

void Stmt::bind(int index, int64_t value) { check(sqlite3_bind_int64(stmt_, index, value)); }
void Stmt::bind(int index, double value) { check(sqlite3_bind_double(stmt_, index, value)); }
void Stmt::bind(int index, std::string_view value) {
  check(
      sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
void Stmt::bind(int index, std::nullptr_t) { check(sqlite3_bind_null(stmt_, index)); }

bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string message = sqlite3_errmsg(db_);
  sqlite3_reset(stmt_);
  throw DbError(message);
}

std::string Stmt::text(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

Db::Db(const std::filesystem::path& file) {
  if (sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "cannot open database";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DbError(message);
  }
  sqlite3_busy_timeout(db_, 5000);
  Locked db(*this);
  db.exec("PRAGMA journal_mode=WAL");
  db.exec("PRAGMA synchronous=NORMAL");
  db.exec("PRAGMA foreign_keys=ON");
}

Db::~Db() {
  for (auto& [sql, cached] : cache_) sqlite3_finalize(cached.stmt);
  if (db_) sqlite3_close(db_);
}

Locked Db::lock() { return Locked(*this); }

Locked::Locked(Db& db) : db_(db), lock_(db.mutex_) {}

Stmt Locked::prepare(const char* sql) {
  auto it = db_.cache_.find(std::string_view(sql));
  if (it != db_.cache_.end() && it->second.in_use) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_.db_, sql, -1, &stmt, nullptr) != SQLITE_OK)
      throw DbError(sqlite3_errmsg(db_.db_));
    return Stmt(stmt, db_.db_, nullptr);
  }
  if (it == db_.cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_.db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK)
      throw DbError(sqlite3_errmsg(db_.db_));
    it = db_.cache_.emplace(sql, Db::Cached{stmt, false}).first;
  }
  it->second.in_use = true;
  return Stmt(it->second.stmt, db_.db_, &it->second.in_use);
}

void Locked::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_.db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "sqlite error";
    sqlite3_free(error);
    throw DbError(message);
  }
}

// Each entry moves the schema one version forward; entries are never edited once shipped.
static const std::vector<const char*> kMigrations = {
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
};

void Db::migrate() {
  Locked db(*this);
  int64_t version = 0;
  {
    Stmt stmt = db.prepare("PRAGMA user_version");
    if (stmt.step()) version = stmt.i64(0);
  }
  for (size_t v = static_cast<size_t>(version); v < kMigrations.size(); ++v) {
    db.exec("BEGIN IMMEDIATE");
    try {
      db.exec(kMigrations[v]);
      std::string pragma = "PRAGMA user_version=" + std::to_string(v + 1);
      db.exec(pragma.c_str());
      db.exec("COMMIT");
    } catch (...) {
      db.exec("ROLLBACK");
      throw;
    }
  }
}

Tx::Tx(Db& db) : Locked(db) { exec("BEGIN IMMEDIATE"); }

Tx::~Tx() {
  if (!done_) {
    try {
      exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Tx::commit() {
  exec("COMMIT");
  done_ = true;
}

}  // namespace lumora::service
