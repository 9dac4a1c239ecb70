// Orders and their payment: creating, paying (which grants or extends the membership),
// cancelling and refunding (which takes back what the order gave).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora::service {

class Locked;
class Tx;
struct Package;

enum OrderStatus : int64_t {
  kOrderPending = 1,
  kOrderPaid = 2,
  kOrderCompleted = 3,
  kOrderRefunded = 4,
  kOrderCancelled = 5,
};

struct Order {
  int64_t id = 0;
  std::string order_no;
  int64_t user_id = 0;
  int64_t package_id = 0;
  std::string package_name;
  int64_t duration = 0;  // days
  int64_t amount_cents = 0;
  std::string payment_method;
  int64_t status = kOrderPending;
  int64_t created_at = 0;
  std::optional<int64_t> paid_at, cancelled_at, refunded_at;
  std::string cancel_reason;
  // The membership's end before and after this order's payment.
  std::optional<int64_t> vip_before, vip_after;

  bool is_paid() const { return status == kOrderPaid || status == kOrderCompleted; }
};

// "LM" and 20 digits: the only shape an order number has.
bool valid_order_no(const std::string& order_no);
std::optional<Order> find_order(Locked& db, const std::string& order_no);

// A pending order for the package at its current price; returns its number.
std::string create_order(Tx& db, int64_t user_id, const Package& package,
                         const std::string& payment_method, int64_t now);

// Records a payment attempt by the method; false when the order is no longer pending.
bool start_payment(Tx& db, const std::string& order_no, const std::string& method,
                   const std::string& client_type, int64_t now);

// The membership's end after paying for `duration` days: from the current end while a
// membership runs, from now otherwise; permanent packages end at kPermanentExpiry.
int64_t expiry_after_payment(std::optional<int64_t> vip_expire_at, int64_t duration, int64_t now);

// An unpaid order can be paid for this long after it was placed; then it lapses.
constexpr int64_t kOrderPayableSeconds = 30 * 60;
// The cancel reason of an order that lapsed unpaid.
inline constexpr const char* kOrderExpiredReason = "订单超时未支付";

// Cancels an unpaid order whose time to pay ran out; true when this call did. Reads of an
// order call it first, so a lapsed order is answered as what it now is: cancelled.
bool expire_overdue_order(Locked& db, const std::string& order_no, int64_t now);
// The same for every order of the user; lists and statistics call it first. Returns how many
// lapsed.
int64_t expire_overdue_orders(Locked& db, int64_t user_id, int64_t now);

// The points an order's payment credited: a member's daily allowance when paying made the
// user a member, nothing for a renewal of a running membership.
struct PointCredit {
  int64_t browse = 0;
  int64_t download = 0;
};
PointCredit payment_credit(const Order& order);

enum class PayResult { kPaid, kAlreadyPaid, kNotPayable, kExpired, kNotFound };
// Marks a pending order paid and grants or extends the membership, once. An order past its
// time to pay lapses instead.
PayResult pay_order(Tx& db, const std::string& order_no, int64_t now);

// False when the order is not pending.
bool cancel_order(Locked& db, const std::string& order_no, const std::string& reason, int64_t now);

// The membership's end after refunding a paid order: back to where it was when this was
// the last payment, else shortened by the order's days; nothing once that is past.
std::optional<int64_t> expiry_after_refund(const Order& order, std::optional<int64_t> vip_expire_at,
                                           int64_t now);
// True once a point the order's payment credited may have been spent: a charge since then.
bool credited_points_used(Locked& db, const Order& order);
enum class RefundResult { kRefunded, kNotRefundable, kPointsUsed, kNotFound };
// Refunds are granted at once and take back what the order gave: the membership time and
// the points its payment credited. Once any of those points may have been spent the
// refund is refused (the money would buy spent points back).
RefundResult refund_order(Tx& db, const std::string& order_no, const std::string& reason,
                          int64_t now);

struct OrderPage {
  int64_t total = 0;
  std::vector<Order> orders;  // newest first
};
// The orders as they are at `now`: those whose time to pay ran out have lapsed.
OrderPage user_orders(Locked& db, int64_t user_id, std::optional<int64_t> status, int64_t page,
                      int64_t page_size, int64_t now);

struct OrderStats {
  int64_t total = 0, pending = 0, paid = 0, refunded = 0, cancelled = 0, paid_cents = 0;
};
OrderStats order_stats(Locked& db, int64_t user_id, int64_t now);

}  // namespace lumora::service
