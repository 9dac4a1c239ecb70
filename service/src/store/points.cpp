/*
 * Keeps each user's browse and download balances, with a log row beside each change made here.
 * Charges, credits and take-backs first go through current_balances, which applies a due daily
 * top-up, and then change the users row. The day number from shanghai_day ties the parts together:
 * it decides whether a top-up is due and groups the log for the usage counters. Functions that
 * take a Tx make several writes that belong in one transaction.
 */
#include "store/points.hpp"

#include <algorithm>

#include "common/util.hpp"
#include "store/db.hpp"

namespace lumora::service {

void (*g_between_charge_writes)() = nullptr;

// Several missed days still bring one top-up. With a daily maximum of 10 the cap is 300: a balance
// of 5 becomes 15, 295 becomes 300, and 400 stays 400 because of the outer max.
Balances apply_daily_topup(Balances b, Level level, int64_t today) {
  if (b.topup_day >= today) return b;
  auto top = [](int64_t balance, int64_t daily) {
    return std::max(balance, std::min(balance + daily, daily * kTopupCapDays));
  };
  b.browse = top(b.browse, level.view_max);
  b.download = top(b.download, level.download_max);
  b.topup_day = today;
  return b;
}

Balances current_balances(Tx& db, int64_t user_id, int64_t now) {
  Balances b;
  std::optional<int64_t> expire;
  {
    // The inner block ends the read statement before the update below runs.
    Stmt s = db.query(
        "SELECT browse_points, download_points, topup_day, vip_expire_at FROM users WHERE id = ?",
        user_id);
    // An unknown user gets zero balances and no writes.
    if (!s.step()) return b;
    b.browse = s.i64(0);
    b.download = s.i64(1);
    b.topup_day = s.i64(2);
    expire = s.opt_i64(3);
  }
  int64_t today = shanghai_day(now);
  if (b.topup_day >= today) return b;
  Balances after = apply_daily_topup(b, level_of(expire, now), today);
  // Guarded by the old day so that two first requests of a day top up once.
  if (db.run("UPDATE users SET browse_points = ?, download_points = ?, topup_day = ? "
             "WHERE id = ? AND topup_day = ?",
             after.browse, after.download, after.topup_day, user_id, b.topup_day) == 1) {
    // Logs the real gain, which the cap can make smaller than the daily maximum or even 0.
    db.run(
        "INSERT INTO point_log (user_id, point_type, delta, reason, day, created_at) "
        "VALUES (?, 'browse', ?, 'daily', ?, ?), (?, 'download', ?, 'daily', ?, ?)",
        user_id, after.browse - b.browse, today, now, user_id, after.download - b.download, today,
        now);
    return after;
  }
  // Another request changed topup_day between the read and the update, so its result is read
  // afresh instead of being overwritten.
  return current_balances(db, user_id, now);
}

bool consume_points(Tx& db, int64_t user_id, const std::string& type, int64_t points,
                    const std::string& description, const std::string& related_id, int64_t now) {
  // Called for its top-up, so that today's points can already pay for this charge.
  current_balances(db, user_id, now);
  // The balance is tested in the same statement that debits it, so two charges at once cannot both
  // spend the last points. Any type other than "browse" debits the download balance.
  int changed = type == "browse" ? db.run(
                                       "UPDATE users SET browse_points = browse_points - ? "
                                       "WHERE id = ? AND browse_points >= ?",
                                       points, user_id, points)
                                 : db.run(
                                       "UPDATE users SET download_points = download_points - ? "
                                       "WHERE id = ? AND download_points >= ?",
                                       points, user_id, points);
  // No row changed means too few points or an unknown user; nothing is logged.
  if (changed != 1) return false;
  if (g_between_charge_writes) g_between_charge_writes();
  db.run(
      "INSERT INTO point_log (user_id, point_type, delta, reason, description, related_id, "
      "day, created_at) VALUES (?, ?, ?, 'consume', ?, ?, ?, ?)",
      user_id, type, -points, description, related_id, shanghai_day(now), now);
  return true;
}

void credit_points(Tx& db, int64_t user_id, int64_t browse, int64_t download,
                   const std::string& reason, int64_t now) {
  // The top-up has to come before the credit, or the credit could use up the room below the cap.
  // With a daily 10 and a balance of 295, adding 50 this way gives 300 + 50 = 350; the other order
  // would stop at 345.
  current_balances(db, user_id, now);
  db.run(
      "UPDATE users SET browse_points = browse_points + ?, download_points = download_points + ? "
      "WHERE id = ?",
      browse, download, user_id);
  int64_t day = shanghai_day(now);
  // A kind with no change gets no log row.
  if (browse)
    db.run(
        "INSERT INTO point_log (user_id, point_type, delta, reason, day, created_at) "
        "VALUES (?, 'browse', ?, ?, ?, ?)",
        user_id, browse, reason, day, now);
  if (download)
    db.run(
        "INSERT INTO point_log (user_id, point_type, delta, reason, day, created_at) "
        "VALUES (?, 'download', ?, ?, ?, ?)",
        user_id, download, reason, day, now);
}

UsageStats usage_stats(Locked& db, int64_t user_id, int64_t now) {
  UsageStats stats;
  // Counts log rows, not points: one charge of 5 points is one use. A kind without rows keeps its
  // zeros.
  Stmt s = db.query(
      "SELECT point_type, SUM(CASE WHEN day = ? THEN 1 ELSE 0 END), COUNT(*) FROM point_log "
      "WHERE user_id = ? AND reason IN ('consume', 'usage') GROUP BY point_type",
      shanghai_day(now), user_id);
  while (s.step()) {
    if (s.text(0) == "browse") {
      stats.daily_view = s.i64(1);
      stats.total_view = s.i64(2);
    } else {
      stats.daily_download = s.i64(1);
      stats.total_download = s.i64(2);
    }
  }
  return stats;
}

void record_usage(Locked& db, int64_t user_id, const std::string& type, int64_t now) {
  db.run(
      "INSERT INTO point_log (user_id, point_type, delta, reason, day, created_at) "
      "VALUES (?, ?, 0, 'usage', ?, ?)",
      user_id, type, shanghai_day(now), now);
}

void take_back_points(Tx& db, int64_t user_id, int64_t browse, int64_t download,
                      const std::string& reason, int64_t now) {
  Balances b = current_balances(db, user_id, now);
  // Never below zero: points already spent stay spent.
  int64_t browse_taken = std::clamp<int64_t>(b.browse, 0, std::max<int64_t>(browse, 0));
  // A balance of 3 with 10 to take back gives 3, and a negative request gives 0. The amounts go on
  // as negative credits, so the log shows what was really taken.
  int64_t download_taken = std::clamp<int64_t>(b.download, 0, std::max<int64_t>(download, 0));
  credit_points(db, user_id, -browse_taken, -download_taken, reason, now);
}

}  // namespace lumora::service
