// Orders and their payment, shared by the REST endpoints and the simulated payment pages.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumora::service {

class Db;

enum OrderStatus : int64_t {
  kOrderPending = 1,
  kOrderPaid = 2,
  kOrderCompleted = 3,
  kOrderRefunded = 4,
  kOrderCancelled = 5,
};

// The order record by number; null when there is none (or it is not the user's, when
// a user is given). Expects the database lock.
nlohmann::json order_json(Db& db, const std::string& order_no,
                          std::optional<int64_t> user_id = std::nullopt);

// An unpaid order can be paid for this long after it was placed; then it lapses.
constexpr int64_t kOrderPayableSeconds = 30 * 60;
// The cancel reason of an order that lapsed unpaid.
inline constexpr const char* kOrderExpiredReason = "订单超时未支付";

// Cancels an unpaid order whose time to pay ran out; true when this call did. Expects the
// database lock.
bool expire_overdue_order(Db& db, const std::string& order_no, int64_t now);

enum class PayResult { kPaid, kAlreadyPaid, kNotPayable, kExpired, kNotFound };
// Marks a pending order paid and grants or extends the membership, once. An order past its
// time to pay lapses instead.
PayResult pay_order(Db& db, const std::string& order_no, int64_t now);

}  // namespace lumora::service
