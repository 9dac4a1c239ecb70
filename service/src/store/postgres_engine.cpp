/*
 * Runs the store's SQL on PostgreSQL through libpq, behind the same Connection and StmtImpl
 * interfaces as the other engine. PostgresConnection owns the link and hands out PostgresStmt
 * objects, which rewrite the placeholders, collect the bound values and send the query at the
 * first step. The whole result is then held in memory and later steps move a row index over it.
 * Each statement reports its row count into the connection's changes_, so the connection must
 * outlive its statements. Failures become DbError, marked as retryable for serialization failures
 * and deadlocks.
 */
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "store/engines.hpp"

namespace lumora::service {

namespace {

// Type OIDs of the parameters we send (pg_type.h).
constexpr Oid kInt8 = 20;
constexpr Oid kText = 25;
constexpr Oid kFloat8 = 701;

// SQLite's `?` and `?N` as PostgreSQL's `$N`: a bare `?` takes the number after the largest
// so far, as SQLite numbers them. Quoted text and identifiers are left alone.
std::string to_dollar_placeholders(const char* sql, int& count) {
  std::string out;
  count = 0;
  char quote = 0;
  for (const char* p = sql; *p; ++p) {
    char c = *p;
    // Inside quotes everything is copied, so a question mark there stays as it is. A doubled quote
    // closes and at once reopens the quoted text, which comes to the same thing.
    if (quote) {
      out.push_back(c);
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      out.push_back(c);
      continue;
    }
    if (c != '?') {
      out.push_back(c);
      continue;
    }
    int number = 0;
    const char* digits = p + 1;
    while (*digits >= '0' && *digits <= '9') number = number * 10 + (*digits++ - '0');
    // No digits followed, so the mark takes the next number: "?1, ?1, ?" becomes "$1, $1, $2".
    if (digits == p + 1) number = count + 1;
    // Stops on the last digit, or on the mark itself, because the loop's own increment moves past
    // it.
    p = digits - 1;
    // The count is the highest number, not the number of marks, since one value can be used
    // several times.
    count = std::max(count, number);
    out.push_back('$');
    out.append(std::to_string(number));
  }
  return out;
}

// The state can be null, as libpq has none for errors such as a lost connection.
bool retryable_state(const char* state) {
  // serialization_failure, deadlock_detected
  return state && (std::string_view(state) == "40001" || std::string_view(state) == "40P01");
}

class PostgresConnection;

class PostgresStmt : public StmtImpl {
 public:
  PostgresStmt(PGconn* conn, int* changes, const char* sql) : conn_(conn), changes_(changes) {
    sql_ = to_dollar_placeholders(sql, count_);
    // Parameters start as NULL with type 0, which leaves the type for the server to infer; binding
    // a value replaces both.
    values_.resize(count_);
    nulls_.assign(count_, true);
    types_.assign(count_, 0);
  }
  // PQclear accepts null, so a statement that was never stepped needs no special case.
  ~PostgresStmt() override { PQclear(result_); }
  int parameter_count() const override { return count_; }
  void bind_i64(int index, int64_t value) override { set(index, std::to_string(value), kInt8); }
  void bind_f64(int index, double value) override {
    char buffer[64];
    // to_chars writes the shortest text that reads back as the same double, whatever the locale.
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    set(index, std::string(buffer, end), kFloat8);
  }
  void bind_text(int index, std::string_view value) override {
    set(index, std::string(value), kText);
  }
  void bind_null(int index) override {
    slot(index);
    nulls_[index - 1] = true;
    types_[index - 1] = 0;
  }
  bool step() override {
    // Executes once, however often step is called. A command without rows has zero tuples, so its
    // first step does the work and returns false.
    if (!result_) execute();
    return ++row_ < PQntuples(result_);
  }
  int64_t i64(int column) const override {
    const char* v = value(column);
    int64_t out = 0;
    // libpq gives an empty string for NULL, which parses as nothing and leaves 0; callers who need
    // the difference ask null().
    std::from_chars(v, v + std::strlen(v), out);
    return out;
  }
  double f64(int column) const override { return std::strtod(value(column), nullptr); }
  std::string text(int column) const override {
    return std::string(value(column), static_cast<size_t>(PQgetlength(result_, row_, column)));
  }
  bool null(int column) const override { return PQgetisnull(result_, row_, column); }

 private:
  void slot(int index) {
    if (index < 1 || index > count_)
      throw DbError("cannot bind a value: no parameter " + std::to_string(index));
  }
  void set(int index, std::string text, Oid type) {
    slot(index);
    values_[index - 1] = std::move(text);
    nulls_[index - 1] = false;
    types_[index - 1] = type;
  }
  const char* value(int column) const {
    // Rejects reads before the first step, after the last row and outside the selected columns.
    if (!result_ || row_ < 0 || row_ >= PQntuples(result_) || column < 0 ||
        column >= PQnfields(result_))
      throw DbError("no such column");
    return PQgetvalue(result_, row_, column);
  }
  void execute() {
    std::vector<const char*> params(count_);
    // These pointers refer to strings in values_, which must stay unchanged until the call below
    // returns.
    for (int i = 0; i < count_; ++i) params[i] = nulls_[i] ? nullptr : values_[i].c_str();
    // The null lengths and formats mean that parameters travel as text, and the final 0 asks for
    // text results. The result is stored before the check so that the destructor frees it even
    // when this throws.
    result_ = PQexecParams(conn_, sql_.c_str(), count_, types_.data(), params.data(), nullptr,
                           nullptr, 0);
    ExecStatusType status = result_ ? PQresultStatus(result_) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string message = PQerrorMessage(conn_);
      bool retry = result_ && retryable_state(PQresultErrorField(result_, PG_DIAG_SQLSTATE));
      throw DbError(message, retry);
    }
    // libpq returns the count as text: "3" after an update of three rows, and an empty string for
    // commands that have no count. A SELECT reports its rows here too.
    const char* tuples = PQcmdTuples(result_);
    *changes_ = *tuples ? std::atoi(tuples) : 0;
    row_ = -1;
  }
  PGconn* conn_;
  int* changes_;
  std::string sql_;
  int count_ = 0;
  std::vector<std::string> values_;
  std::vector<bool> nulls_;
  std::vector<Oid> types_;
  PGresult* result_ = nullptr;
  int row_ = -1;
};

class PostgresConnection : public Connection {
 public:
  explicit PostgresConnection(const std::string& address) {
    const char* keys[] = {"dbname", "client_encoding", "application_name", nullptr};
    const char* values[] = {address.c_str(), "UTF8", "lumora-service", nullptr};
    // The 1 lets dbname hold a full connection string or URI, which is expanded; the entries after
    // it override the same settings in it.
    conn_ = PQconnectdbParams(keys, values, 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
      // The message names host and database, never the password.
      std::string message = conn_ ? PQerrorMessage(conn_) : "cannot reach PostgreSQL";
      // The destructor does not run when a constructor throws, so the connection is released here.
      // libpq wants this even after a failed attempt, and the message must be copied first.
      PQfinish(conn_);
      conn_ = nullptr;
      throw DbError("PostgreSQL: " + message);
    }
    // Notices (e.g. "relation already exists, skipping") are not for the operator's log.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
  }
  ~PostgresConnection() override { PQfinish(conn_); }

  std::unique_ptr<StmtImpl> prepare(const char* sql) override {
    return std::make_unique<PostgresStmt>(conn_, &changes_, sql);
  }
  void exec(const char* sql) override {
    // PQexec also accepts several statements in one string and returns the last result. This path
    // leaves changes_ untouched.
    PGresult* result = PQexec(conn_, sql);
    ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string message = PQerrorMessage(conn_);
      bool retry = result && retryable_state(PQresultErrorField(result, PG_DIAG_SQLSTATE));
      PQclear(result);
      throw DbError(message, retry);
    }
    PQclear(result);
  }
  int changes() const override { return changes_; }
  // Read committed: every charge is a conditional update or takes its row's lock first.
  void begin() override { exec("BEGIN"); }
  // Brings the connection back to an idle state where it can. A live one still inside a
  // transaction is rolled back, and a broken one is reconnected with its original settings; false
  // means that neither worked.
  bool usable() override {
    if (PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE) return true;
    if (PQstatus(conn_) == CONNECTION_OK) {
      // Left inside a transaction (an error on the way out): end it.
      PQclear(PQexec(conn_, "ROLLBACK"));
      return PQtransactionStatus(conn_) == PQTRANS_IDLE;
    }
    PQreset(conn_);
    return PQstatus(conn_) == CONNECTION_OK;
  }

 private:
  PGconn* conn_ = nullptr;
  int changes_ = 0;
};

}  // namespace

std::unique_ptr<Connection> open_postgres(const std::string& address) {
  return std::make_unique<PostgresConnection>(address);
}

}  // namespace lumora::service
