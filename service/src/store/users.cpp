/*
 * Reads and writes rows of the users table: lookups, sign-up, profile, administrator flag,
 * membership expiry and invitation binding. Membership is derived rather than stored as a flag:
 * is_vip compares vip_expire_at with a now passed in by the caller, and level_of, vip_level_name
 * and user_level all rest on it. The database functions work through the Locked or Tx handle they
 * are given and keep no state of their own. Binding an invitation is the one path that also
 * credits points to a second user.
 */
#include "store/users.hpp"

#include "common/util.hpp"
#include "store/db.hpp"
#include "store/points.hpp"

namespace lumora::service {

bool is_vip(std::optional<int64_t> vip_expire_at, int64_t now) {
  // The comparison is strict: an expiry of 1000 is still a membership at 999 and no longer one at
  // 1000. No expiry means no membership.
  return vip_expire_at && *vip_expire_at > now;
}

Level level_of(std::optional<int64_t> vip_expire_at, int64_t now) {
  return is_vip(vip_expire_at, now) ? kVipLevel : kNormalLevel;
}

const char* vip_level_name(std::optional<int64_t> vip_expire_at, int64_t now) {
  return is_vip(vip_expire_at, now) ? "vip" : "normal";
}

bool is_permanent(std::optional<int64_t> vip_expire_at) {
  return vip_expire_at && *vip_expire_at >= kPermanentExpiry;
}

std::optional<User> find_user(Locked& db, int64_t user_id) {
  Stmt s = db.query(
      "SELECT id, nickname, avatar, COALESCE(phone, ''), created_at, invite_code, "
      "friend_invite_id, vip_expire_at FROM users WHERE id = ?",
      user_id);
  if (!s.step()) return std::nullopt;
  return User{s.i64(0), s.text(1), s.text(2), s.text(3),
              s.i64(4), s.text(5), s.text(6), s.opt_i64(7)};
}

bool user_exists(Locked& db, int64_t user_id) {
  return db.query("SELECT 1 FROM users WHERE id = ?", user_id).step();
}

bool is_admin(Locked& db, int64_t user_id) {
  Stmt s = db.query("SELECT is_admin FROM users WHERE id = ?", user_id);
  return s.step() && s.i64(0) != 0;
}

bool set_admin(Locked& db, int64_t user_id, bool admin) {
  return db.run("UPDATE users SET is_admin = ? WHERE id = ?", admin ? 1 : 0, user_id) == 1;
}

std::optional<int64_t> user_by_openid(Locked& db, const std::string& openid) {
  Stmt s = db.query("SELECT id FROM users WHERE openid = ?", openid);
  return s.step() ? std::optional<int64_t>(s.i64(0)) : std::nullopt;
}

std::optional<int64_t> user_by_phone(Locked& db, const std::string& phone) {
  Stmt s = db.query("SELECT id FROM users WHERE phone = ?", phone);
  return s.step() ? std::optional<int64_t>(s.i64(0)) : std::nullopt;
}

int64_t create_user(Locked& db, const std::optional<std::string>& openid,
                    const std::optional<std::string>& phone, const std::string& nickname,
                    int64_t now) {
  for (;;) {
    // Invitation codes are handed around by people: six digits, no leading zero.
    std::string code = std::to_string(100000 + random_below(900000));
    // A code already in use sends the loop round for another draw, so the insert below runs only
    // with a code that no row was found to hold.
    if (db.query("SELECT 1 FROM users WHERE invite_code = ?", code).step()) continue;
    return db.insert_id(
        "INSERT INTO users (openid, phone, nickname, invite_code, created_at) "
        "VALUES (?, ?, ?, ?, ?)",
        openid, phone, nickname, code, now);
  }
}

void update_profile(Locked& db, int64_t user_id, const std::string& nickname,
                    const std::string& avatar) {
  if (!nickname.empty()) db.run("UPDATE users SET nickname = ? WHERE id = ?", nickname, user_id);
  if (!avatar.empty()) db.run("UPDATE users SET avatar = ? WHERE id = ?", avatar, user_id);
}

Level user_level(Locked& db, int64_t user_id, int64_t now) {
  Stmt s = db.query("SELECT vip_expire_at FROM users WHERE id = ?", user_id);
  // An unknown user gets the normal level instead of an error.
  if (!s.step()) return kNormalLevel;
  return level_of(s.opt_i64(0), now);
}

void set_vip_expiry(Locked& db, int64_t user_id, std::optional<int64_t> vip_expire_at) {
  db.run("UPDATE users SET vip_expire_at = ? WHERE id = ?", vip_expire_at, user_id);
}

void lock_user(Tx& db, int64_t user_id) {
  // Assigning the column to itself changes no value, yet it is a write, and the write is what
  // makes the database hold its lock until the transaction ends.
  db.run("UPDATE users SET topup_day = topup_day WHERE id = ?", user_id);
}

std::optional<std::string> apply_invite(Tx& db, int64_t user_id, const std::string& code,
                                        int64_t now) {
  bool six_digits = code.size() == 6;
  // Bytes are compared with ASCII digits, so two full-width digits, six bytes in UTF-8, pass the
  // length test but fail here.
  for (char c : code) six_digits = six_digits && c >= '0' && c <= '9';
  if (!six_digits) return "邀请码格式不正确，请输入6位数字";
  {
    Stmt s = db.query("SELECT friend_invite_id, invite_code FROM users WHERE id = ?", user_id);
    if (!s.step()) return "用户不存在";
    if (!s.text(0).empty()) return "您已绑定过邀请码，每位用户只能绑定一次";
    if (s.text(1) == code) return "不能填写自己的邀请码";
  }
  int64_t inviter = 0;
  {
    Stmt s = db.query("SELECT id FROM users WHERE invite_code = ?", code);
    if (!s.step()) return "邀请码不存在，请检查后重新输入";
    inviter = s.i64(0);
  }
  // Repeating the empty-code condition inside the update closes the gap after the read above: if
  // another request binds a code in between, no row changes, and the return comes before the
  // inviter is credited.
  if (db.run("UPDATE users SET friend_invite_id = ?, inviter_id = ? "
             "WHERE id = ? AND friend_invite_id = ''",
             code, inviter, user_id) != 1)
    return "您已绑定过邀请码，每位用户只能绑定一次";
  credit_points(db, inviter, kSharerPreviewPoints, kSharerDownloadPoints, "invite", now);
  return std::nullopt;
}

}  // namespace lumora::service
