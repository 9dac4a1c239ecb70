/*
 * Keeps orders as rows whose status goes from pending to paid and on to refunded, or from pending
 * to cancelled. Each of these moves is an UPDATE that names the status it expects, so of two
 * competing calls just one changes the row. Paying stores the membership's end before and after in
 * the order, and refunding works back from those stored values. Lapsing is applied when an order
 * is paid, listed or counted. Paying and refunding take the user's lock before they read the
 * membership, and everything runs on the handle the caller passes in.
 */
#include "store/orders.hpp"

#include <algorithm>
#include <regex>

#include "common/util.hpp"
#include "store/db.hpp"
#include "store/packages.hpp"
#include "store/points.hpp"
#include "store/users.hpp"

namespace lumora::service {

bool valid_order_no(const std::string& order_no) {
  static const std::regex pattern("^LM[0-9]{20}$");
  return std::regex_match(order_no, pattern);
}

std::optional<Order> find_order(Locked& db, const std::string& order_no) {
  // The reads below go by position, so a column added or moved here must shift their indexes too.
  Stmt s = db.query(
      "SELECT id, order_no, user_id, package_id, package_name, duration, amount_cents, "
      "payment_method, status, created_at, paid_at, cancelled_at, refunded_at, cancel_reason, "
      "vip_before, vip_after FROM orders WHERE order_no = ?",
      order_no);
  if (!s.step()) return std::nullopt;
  Order o;
  o.id = s.i64(0);
  o.order_no = s.text(1);
  o.user_id = s.i64(2);
  o.package_id = s.i64(3);
  o.package_name = s.text(4);
  o.duration = s.i64(5);
  o.amount_cents = s.i64(6);
  o.payment_method = s.text(7);
  o.status = s.i64(8);
  o.created_at = s.i64(9);
  o.paid_at = s.opt_i64(10);
  o.cancelled_at = s.opt_i64(11);
  o.refunded_at = s.opt_i64(12);
  o.cancel_reason = s.text(13);
  o.vip_before = s.opt_i64(14);
  o.vip_after = s.opt_i64(15);
  return o;
}

std::string create_order(Tx& db, int64_t user_id, const Package& package,
                         const std::string& payment_method, int64_t now) {
  std::string order_no;
  // The time part stays the same on every round, so a retry only draws six new digits.
  for (;;) {
    order_no = "LM" + compact_time(now) + random_digits(6);
    if (!db.query("SELECT 1 FROM orders WHERE order_no = ?", order_no).step()) break;
  }
  // Name, duration and price are copied from the package, so paying and refunding later use the
  // terms at the time of ordering.
  db.run(
      "INSERT INTO orders (order_no, user_id, package_id, package_name, duration, "
      "amount_cents, payment_method, status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      order_no, user_id, package.id, package.name, package.duration, package.price_cents,
      payment_method, int64_t{kOrderPending}, now);
  return order_no;
}

bool start_payment(Tx& db, const std::string& order_no, const std::string& method,
                   const std::string& client_type, int64_t now) {
  auto order = find_order(db, order_no);
  if (!order || order->status != kOrderPending) return false;
  db.run("UPDATE orders SET payment_method = ? WHERE order_no = ?", method, order_no);
  db.run("INSERT INTO payments (order_no, method, client_type, created_at) VALUES (?, ?, ?, ?)",
         order_no, method, client_type, now);
  return true;
}

int64_t expiry_after_payment(std::optional<int64_t> before, int64_t duration, int64_t now) {
  bool running = is_vip(before, now);
  if (duration >= kPermanentDays) return kPermanentExpiry;
  // With 30 days bought at now = 1000000 and a membership running to 1500000, the end is 1500000 +
  // 2592000 = 4092000; without one it is 3592000.
  int64_t after = std::min(kPermanentExpiry, (running ? *before : now) + duration * 86400);
  // Never shortens a membership (a permanent one stays permanent).
  if (running && *before > after) after = *before;
  return after;
}

bool expire_overdue_order(Locked& db, const std::string& order_no, int64_t now) {
  // The limit is inclusive: an order created at 1000 is still payable at 2799 and lapses at 2800.
  // The status condition keeps a paid order from being cancelled.
  return db.run(
             "UPDATE orders SET status = ?, cancelled_at = ?, cancel_reason = ? "
             "WHERE order_no = ? AND status = ? AND created_at <= ?",
             int64_t{kOrderCancelled}, now, std::string(kOrderExpiredReason), order_no,
             int64_t{kOrderPending}, now - kOrderPayableSeconds) == 1;
}

int64_t expire_overdue_orders(Locked& db, int64_t user_id, int64_t now) {
  return db.run(
      "UPDATE orders SET status = ?, cancelled_at = ?, cancel_reason = ? "
      "WHERE user_id = ? AND status = ? AND created_at <= ?",
      int64_t{kOrderCancelled}, now, std::string(kOrderExpiredReason), user_id,
      int64_t{kOrderPending}, now - kOrderPayableSeconds);
}

PointCredit payment_credit(const Order& order) {
  // Works only from what the order recorded at payment, not from the user's present state, so
  // paying and refunding reach the same answer about whether points were credited.
  if (!order.paid_at || is_vip(order.vip_before, *order.paid_at)) return {};
  return {kVipLevel.view_max, kVipLevel.download_max};
}

PayResult pay_order(Tx& db, const std::string& order_no, int64_t now) {
  // Must come before the read, so that the order loaded next already shows the lapse.
  expire_overdue_order(db, order_no, now);
  auto order = find_order(db, order_no);
  if (!order) return PayResult::kNotFound;
  if (order->is_paid()) return PayResult::kAlreadyPaid;
  // A lapsed order and one cancelled by cancel_order share a status; only the reason text tells
  // them apart.
  if (order->status == kOrderCancelled && order->cancel_reason == kOrderExpiredReason)
    return PayResult::kExpired;
  if (order->status != kOrderPending) return PayResult::kNotPayable;
  // Another order of the same user may be paid at the same moment: one at a time.
  lock_user(db, order->user_id);
  // Read under the lock, so that a payment which held it earlier is counted and its days are
  // extended rather than overwritten.
  auto user = find_user(db, order->user_id);
  std::optional<int64_t> before = user ? user->vip_expire_at : std::nullopt;
  int64_t after = expiry_after_payment(before, order->duration, now);
  // The order was loaded before the lock was taken, so its status is tested again here. If no row
  // changes, the function leaves before granting any time or points.
  if (db.run("UPDATE orders SET status = ?, paid_at = ?, vip_before = ?, vip_after = ? "
             "WHERE order_no = ? AND status = ?",
             int64_t{kOrderPaid}, now, before, after, order_no, int64_t{kOrderPending}) != 1)
    return PayResult::kAlreadyPaid;
  // Today's top-up happens at the level the user had before paying.
  current_balances(db, order->user_id, now);
  set_vip_expiry(db, order->user_id, after);
  // A new member gets the member's daily allowance at once rather than tomorrow.
  order->paid_at = now;
  // The copy in memory predates the update, and payment_credit needs both fields: without paid_at
  // it would credit nothing.
  order->vip_before = before;
  PointCredit credit = payment_credit(*order);
  if (credit.browse || credit.download)
    credit_points(db, order->user_id, credit.browse, credit.download, "vip", now);
  return PayResult::kPaid;
}

bool cancel_order(Locked& db, const std::string& order_no, const std::string& reason, int64_t now) {
  return db.run(
             "UPDATE orders SET status = ?, cancelled_at = ?, cancel_reason = ? "
             "WHERE order_no = ? AND status = ?",
             int64_t{kOrderCancelled}, now, reason, order_no, int64_t{kOrderPending}) == 1;
}

std::optional<int64_t> expiry_after_refund(const Order& order, std::optional<int64_t> current,
                                           int64_t now) {
  bool permanent = order.duration >= kPermanentDays;
  int64_t after = order.vip_after.value_or(now);
  std::optional<int64_t> rolled;
  // Say 30 days were bought on day 0 (none to 30) and 30 more on day 10 (30 to 60). Refunding the
  // second on day 12 finds 60 equal to its vip_after and returns to 30. Refunding the first finds
  // 60 instead of 30 and subtracts its days, also giving 30. A permanent order has no meaningful
  // days to subtract, so it falls back to vip_before.
  if (current && *current == after && order.vip_before && !permanent)
    rolled = std::max(*order.vip_before, now);
  else if (current && !permanent)
    rolled = *current - order.duration * 86400;
  else
    rolled = order.vip_before;
  // An end equal to now counts as over, and is stored as no membership at all.
  if (rolled && *rolled <= now) rolled.reset();
  return rolled;
}

bool credited_points_used(Locked& db, const Order& order) {
  PointCredit credit = payment_credit(order);
  // A renewal credited nothing, so later charges don't block its refund. This return also covers
  // an order without paid_at, which is dereferenced below.
  if (!credit.browse && !credit.download) return false;
  // Points are alike once credited: any charge since the payment may have spent them.
  Stmt s = db.query(
      "SELECT 1 FROM point_log WHERE user_id = ? AND reason = 'consume' AND created_at >= ? "
      "LIMIT 1",
      order.user_id, *order.paid_at);
  return s.step();
}

RefundResult refund_order(Tx& db, const std::string& order_no, const std::string& reason,
                          int64_t now) {
  auto order = find_order(db, order_no);
  if (!order) return RefundResult::kNotFound;
  if (order->status != kOrderPaid) return RefundResult::kNotRefundable;
  lock_user(db, order->user_id);
  // Checked before the first write, so a refused refund leaves order, points and membership as
  // they were.
  if (credited_points_used(db, *order)) return RefundResult::kPointsUsed;
  if (db.run("UPDATE orders SET status = ?, refunded_at = ?, refund_reason = ? "
             "WHERE order_no = ? AND status = ?",
             int64_t{kOrderRefunded}, now, reason, order_no, int64_t{kOrderPaid}) != 1)
    return RefundResult::kNotRefundable;
  // Points first: today's top-up happens at the level the user had before the refund.
  PointCredit credit = payment_credit(*order);
  take_back_points(db, order->user_id, credit.browse, credit.download, "refund", now);
  auto user = find_user(db, order->user_id);
  set_vip_expiry(db, order->user_id,
                 expiry_after_refund(*order, user ? user->vip_expire_at : std::nullopt, now));
  return RefundResult::kRefunded;
}

OrderPage user_orders(Locked& db, int64_t user_id, std::optional<int64_t> status, int64_t page,
                      int64_t page_size, int64_t now) {
  // Runs before counting, so that the total and the page both filter on the updated statuses.
  expire_overdue_orders(db, user_id, now);
  OrderPage out;
  {
    // An absent status is bound as null, which makes the condition true for every order of the
    // user.
    Stmt c = db.query(
        "SELECT COUNT(*) FROM orders WHERE user_id = ? AND (CAST(?2 AS BIGINT) IS NULL OR status = "
        "?2)",
        user_id, status);
    c.step();
    out.total = c.i64(0);
  }
  std::vector<std::string> numbers;
  {
    // Pages count from 1: page 3 of size 10 skips 20 rows. The id settles the order of rows
    // created at the same time, so page borders stay stable.
    Stmt s = db.query(
        "SELECT order_no FROM orders WHERE user_id = ? AND (CAST(?2 AS BIGINT) IS NULL OR status = "
        "?2) "
        "ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
        user_id, status, page_size, (page - 1) * page_size);
    while (s.step()) numbers.push_back(s.text(0));
  }
  for (const auto& no : numbers)
    if (auto order = find_order(db, no)) out.orders.push_back(std::move(*order));
  return out;
}

OrderStats order_stats(Locked& db, int64_t user_id, int64_t now) {
  expire_overdue_orders(db, user_id, now);
  // Completed orders count as paid, while refunded ones drop out of the paid sum. SUM over no rows
  // is null, hence the COALESCE for a user without orders.
  Stmt s = db.query(
      "SELECT COUNT(*), COALESCE(SUM(CASE WHEN status = ?2 THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status IN (?3, ?4) THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status = ?5 THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status = ?6 THEN 1 ELSE 0 END), 0), "
      "COALESCE(SUM(CASE WHEN status IN (?3, ?4) THEN amount_cents ELSE 0 END), 0) "
      "FROM orders WHERE user_id = ?1",
      user_id, int64_t{kOrderPending}, int64_t{kOrderPaid}, int64_t{kOrderCompleted},
      int64_t{kOrderRefunded}, int64_t{kOrderCancelled});
  s.step();
  // Filled by position, so the columns must keep the field order of OrderStats.
  return {s.i64(0), s.i64(1), s.i64(2), s.i64(3), s.i64(4), s.i64(5)};
}

}  // namespace lumora::service
