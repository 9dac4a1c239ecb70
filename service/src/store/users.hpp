// Users, membership levels and invitations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumora::service {

class Locked;
class Tx;

struct Level {
  int64_t view_max;
  int64_t download_max;
};
constexpr Level kNormalLevel{5, 1};
constexpr Level kVipLevel{200, 50};
// Credited to the inviter when a new user binds the inviter's code.
constexpr int64_t kSharerPreviewPoints = 2;
constexpr int64_t kSharerDownloadPoints = 1;
// VIP packages of this many days or more never end.
constexpr int64_t kPermanentDays = 99999;
// 2099-12-31T23:59:59+08:00 stands for "never ends".
constexpr int64_t kPermanentExpiry = 4102415999;

struct User {
  int64_t id = 0;
  std::string nickname;
  std::string avatar;  // "" until the user sets one
  std::string phone;   // "" when none is bound
  int64_t created_at = 0;
  std::string invite_code;
  std::string friend_invite_id;
  std::optional<int64_t> vip_expire_at;
};

bool is_vip(std::optional<int64_t> vip_expire_at, int64_t now);
Level level_of(std::optional<int64_t> vip_expire_at, int64_t now);
// "vip" or "normal", as the membership status names the level.
const char* vip_level_name(std::optional<int64_t> vip_expire_at, int64_t now);
// A membership that never ends.
bool is_permanent(std::optional<int64_t> vip_expire_at);

std::optional<User> find_user(Locked& db, int64_t user_id);
bool user_exists(Locked& db, int64_t user_id);
bool is_admin(Locked& db, int64_t user_id);
// Makes the user an administrator or no longer one; false when there is no such user.
bool set_admin(Locked& db, int64_t user_id, bool admin);
std::optional<int64_t> user_by_openid(Locked& db, const std::string& openid);
std::optional<int64_t> user_by_phone(Locked& db, const std::string& phone);
// Creates a user with a fresh six-digit invitation code.
int64_t create_user(Locked& db, const std::optional<std::string>& openid,
                    const std::optional<std::string>& phone, const std::string& nickname,
                    int64_t now);
// Empty values leave the field as it is.
void update_profile(Locked& db, int64_t user_id, const std::string& nickname,
                    const std::string& avatar);
Level user_level(Locked& db, int64_t user_id, int64_t now);
void set_vip_expiry(Locked& db, int64_t user_id, std::optional<int64_t> vip_expire_at);

// Takes the user's row for the rest of the transaction, so that rules which read and then
// write a user's membership or balances run one at a time per user, on every engine.
void lock_user(Tx& db, int64_t user_id);

// Binds a friend's invitation code to the user and credits the friend; the error text
// for the user otherwise.
std::optional<std::string> apply_invite(Tx& db, int64_t user_id, const std::string& code,
                                        int64_t now);

}  // namespace lumora::service
