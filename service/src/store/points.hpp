// Point balances: the daily top-up, charges, credits and the usage counters.
#pragma once

#include <cstdint>
#include <string>

#include "store/users.hpp"

namespace lumora::service {

class Locked;
class Tx;

// Daily top-ups never lift a balance above this many days of the level's maximum.
constexpr int64_t kTopupCapDays = 30;

struct Balances {
  int64_t browse = 0;
  int64_t download = 0;
  int64_t topup_day = 0;
};

// The first request of a new day tops each balance up by the level's daily maximum,
// capped at kTopupCapDays maxima; a balance already above the cap is left alone.
Balances apply_daily_topup(Balances balances, Level level, int64_t today);

// One charge takes this many points at least and at most.
constexpr int64_t kMinCharge = 1;
constexpr int64_t kMaxCharge = 100;
constexpr bool valid_charge(int64_t points) { return points >= kMinCharge && points <= kMaxCharge; }
// A use is allowed while points of its kind are left.
constexpr bool use_allowed(int64_t left) { return left > 0; }

// Applies the daily top-up when due and returns the balances.
Balances current_balances(Tx& db, int64_t user_id, int64_t now);
// Deducts atomically; false when the balance is too small (nothing changes).
// `type` is "browse" or "download".
bool consume_points(Tx& db, int64_t user_id, const std::string& type, int64_t points,
                    const std::string& description, const std::string& related_id, int64_t now);
// Takes back up to the given points (what a refunded order credited): points already spent
// are not clawed back, so a balance ends at zero at the lowest.
void take_back_points(Tx& db, int64_t user_id, int64_t browse, int64_t download,
                      const std::string& reason, int64_t now);
void credit_points(Tx& db, int64_t user_id, int64_t browse, int64_t download,
                   const std::string& reason, int64_t now);

struct UsageStats {
  int64_t daily_view = 0, daily_download = 0;
  int64_t total_view = 0, total_download = 0;
};
// Uses counted today and in all, from charges and counted uses.
UsageStats usage_stats(Locked& db, int64_t user_id, int64_t now);
// Counts a use without charging; `type` is "browse" or "download".
void record_usage(Locked& db, int64_t user_id, const std::string& type, int64_t now);

// Called between a charge's debit and its log row; only the test build sets it, to prove
// that a failure there leaves neither write behind.
extern void (*g_between_charge_writes)();

}  // namespace lumora::service
