// Users, membership levels and point balances.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumora::service {

class Db;

struct Level {
  int64_t view_max;
  int64_t download_max;
};
constexpr Level kNormalLevel{5, 1};
constexpr Level kVipLevel{200, 50};
// Daily top-ups never lift a balance above this many days of the level's maximum.
constexpr int64_t kTopupCapDays = 30;
// Credited to the inviter when a new user binds the inviter's code.
constexpr int64_t kSharerPreviewPoints = 2;
constexpr int64_t kSharerDownloadPoints = 1;
// Advertisement views that earn a point, per kind and day.
constexpr int64_t kAdCreditsPerDay = 5;
// VIP packages of this many days or more never end.
constexpr int64_t kPermanentDays = 99999;
// 2099-12-31T23:59:59+08:00 stands for "never ends".
constexpr int64_t kPermanentExpiry = 4102415999;

struct Balances {
  int64_t browse = 0;
  int64_t download = 0;
  int64_t topup_day = 0;
};

// The first request of a new day tops each balance up by the level's daily maximum,
// capped at kTopupCapDays maxima; a balance already above the cap is left alone.
Balances apply_daily_topup(Balances balances, Level level, int64_t today);

bool is_vip(std::optional<int64_t> vip_expire_at, int64_t now);

// All of the following expect the database lock to be held.

// The user record the client keeps; null when there is no such user.
nlohmann::json user_json(Db& db, int64_t user_id, const std::string& origin);
bool user_exists(Db& db, int64_t user_id);
// Creates a user with a fresh six-digit invitation code.
int64_t create_user(Db& db, const std::optional<std::string>& openid,
                    const std::optional<std::string>& phone, const std::string& nickname,
                    int64_t now);
// Applies the daily top-up when due and returns the balances.
Balances current_balances(Db& db, int64_t user_id, int64_t now);
Level user_level(Db& db, int64_t user_id, int64_t now);
// Deducts atomically; false when the balance is too small (nothing changes).
bool consume_points(Db& db, int64_t user_id, const std::string& type, int64_t points,
                    const std::string& description, const std::string& related_id, int64_t now);
void credit_points(Db& db, int64_t user_id, int64_t browse, int64_t download,
                   const std::string& reason, int64_t now);

}  // namespace lumora::service
