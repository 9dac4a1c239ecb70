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

enum class PayResult { kPaid, kAlreadyPaid, kNotPayable, kNotFound };
// Marks a pending order paid and grants or extends the membership, once.
PayResult pay_order(Db& db, const std::string& order_no, int64_t now);

}  // namespace lumora::service
