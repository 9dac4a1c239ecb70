/*
 * Hands out one lasting ticket per user and kind, and turns a ticket back into points once an
 * advertisement has been watched. Crediting resolves the ticket to its user, checks that user's
 * credits of the day and adds the points, all inside the caller's transaction, so the count and
 * the points commit or roll back together.
 */
#include "store/ads.hpp"

#include "common/util.hpp"
#include "store/db.hpp"
#include "store/points.hpp"
#include "store/users.hpp"

namespace lumora::service {

std::string ad_ticket(Locked& db, int64_t user_id, const std::string& kind) {
  {
    Stmt s =
        db.query("SELECT ticket FROM ad_tickets WHERE user_id = ? AND kind = ?", user_id, kind);
    if (s.step()) return s.text(0);
  }
  std::string ticket = random_hex(16);
  db.run("INSERT INTO ad_tickets (ticket, user_id, kind) VALUES (?, ?, ?)", ticket, user_id, kind);
  return ticket;
}

std::optional<std::string> ad_ticket_kind(Locked& db, const std::string& ticket) {
  Stmt s = db.query("SELECT kind FROM ad_tickets WHERE ticket = ?", ticket);
  return s.step() ? std::optional<std::string>(s.text(0)) : std::nullopt;
}

AdCredit credit_ad_view(Tx& db, const std::string& ticket, int64_t now) {
  AdCredit result;
  int64_t user_id = 0;
  {
    Stmt s = db.query("SELECT user_id, kind FROM ad_tickets WHERE ticket = ?", ticket);
    if (!s.step()) return result;
    user_id = s.i64(0);
    result.kind = s.text(1);
  }
  // Two views credited at once must not both pass the cap.
  lock_user(db, user_id);
  int64_t day = shanghai_day(now);
  int64_t count = 0;
  {
    Stmt s = db.query("SELECT count FROM ad_credits WHERE user_id = ? AND kind = ? AND day = ?",
                      user_id, result.kind, day);
    if (s.step()) count = s.i64(0);
  }
  // With a cap of 5, a stored count of 4 still earns and becomes 5; the next view ends here with
  // nothing written.
  if (count >= kAdCreditsPerDay) {
    result.outcome = AdCredit::kCapReached;
    return result;
  }
  // The first credit of a day inserts a row with 1; later ones conflict on the primary key and
  // raise it.
  db.run(
      "INSERT INTO ad_credits (user_id, kind, day, count) VALUES (?, ?, ?, 1) "
      "ON CONFLICT(user_id, kind, day) DO UPDATE SET count = ad_credits.count + 1",
      user_id, result.kind, day);
  bool browse = result.kind == "browse";
  credit_points(db, user_id, browse ? kAdRewardPoints : 0,
                result.kind == "download" ? kAdRewardPoints : 0, "ad", now);
  result.outcome = AdCredit::kCredited;
  return result;
}

}  // namespace lumora::service
