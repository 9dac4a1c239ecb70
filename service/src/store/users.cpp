#include "store/users.hpp"

#include <algorithm>

#include "store/db.hpp"
#include "common/util.hpp"

namespace lumora::service {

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

bool is_vip(std::optional<int64_t> vip_expire_at, int64_t now) {
  return vip_expire_at && *vip_expire_at > now;
}

nlohmann::json user_json(Db& db, int64_t user_id, const std::string& origin) {
  Stmt s = db.query(
      "SELECT id, nickname, avatar, COALESCE(phone, ''), created_at, invite_code, "
      "friend_invite_id, vip_expire_at FROM users WHERE id = ?",
      user_id);
  if (!s.step()) return nullptr;
  std::string avatar = s.text(2);
  if (avatar.empty()) avatar = origin + "/static/avatars/default.png";
  auto expire = s.opt_i64(7);
  int64_t now = now_seconds();
  return {{"id", s.i64(0)},
          {"nickname", s.text(1)},
          {"avatar", avatar},
          {"phone", s.text(3)},
          {"created_at", iso_time(s.i64(4))},
          {"invite_code", s.text(5)},
          {"friend_invite_id", s.text(6)},
          {"is_vip", is_vip(expire, now)},
          {"vip_expire_time", expire ? nlohmann::json(iso_time(*expire)) : nlohmann::json()}};
}

bool user_exists(Db& db, int64_t user_id) {
  return db.query("SELECT 1 FROM users WHERE id = ?", user_id).step();
}

int64_t create_user(Db& db, const std::optional<std::string>& openid,
                    const std::optional<std::string>& phone, const std::string& nickname,
                    int64_t now) {
  for (;;) {
    // Invitation codes are handed around by people: six digits, no leading zero.
    std::string code = std::to_string(100000 + random_below(900000));
    if (db.query("SELECT 1 FROM users WHERE invite_code = ?", code).step()) continue;
    db.run(
        "INSERT INTO users (openid, phone, nickname, invite_code, created_at) "
        "VALUES (?, ?, ?, ?, ?)",
        openid, phone, nickname, code, now);
    return db.last_id();
  }
}

Level user_level(Db& db, int64_t user_id, int64_t now) {
  Stmt s = db.query("SELECT vip_expire_at FROM users WHERE id = ?", user_id);
  if (!s.step()) return kNormalLevel;
  return is_vip(s.opt_i64(0), now) ? kVipLevel : kNormalLevel;
}

Balances current_balances(Db& db, int64_t user_id, int64_t now) {
  Balances b;
  std::optional<int64_t> expire;
  {
    Stmt s = db.query(
        "SELECT browse_points, download_points, topup_day, vip_expire_at FROM users WHERE id = ?",
        user_id);
    if (!s.step()) return b;
    b.browse = s.i64(0);
    b.download = s.i64(1);
    b.topup_day = s.i64(2);
    expire = s.opt_i64(3);
  }
  int64_t today = shanghai_day(now);
  if (b.topup_day >= today) return b;
  Level level = is_vip(expire, now) ? kVipLevel : kNormalLevel;
  Balances after = apply_daily_topup(b, level, today);
  // Guarded by the old day so that two first requests of a day top up once.
  if (db.run("UPDATE users SET browse_points = ?, download_points = ?, topup_day = ? "
             "WHERE id = ? AND topup_day = ?",
             after.browse, after.download, after.topup_day, user_id, b.topup_day) == 1) {
    db.run(
        "INSERT INTO point_log (user_id, point_type, delta, reason, day, created_at) "
        "VALUES (?, 'browse', ?, 'daily', ?, ?), (?, 'download', ?, 'daily', ?, ?)",
        user_id, after.browse - b.browse, today, now, user_id, after.download - b.download, today,
        now);
    return after;
  }
  return current_balances(db, user_id, now);
}

bool consume_points(Db& db, int64_t user_id, const std::string& type, int64_t points,
                    const std::string& description, const std::string& related_id, int64_t now) {
  current_balances(db, user_id, now);
  int changed = type == "browse" ? db.run(
                                       "UPDATE users SET browse_points = browse_points - ? "
                                       "WHERE id = ? AND browse_points >= ?",
                                       points, user_id, points)
                                 : db.run(
                                       "UPDATE users SET download_points = download_points - ? "
                                       "WHERE id = ? AND download_points >= ?",
                                       points, user_id, points);
  if (changed != 1) return false;
  db.run(
      "INSERT INTO point_log (user_id, point_type, delta, reason, description, related_id, "
      "day, created_at) VALUES (?, ?, ?, 'consume', ?, ?, ?, ?)",
      user_id, type, -points, description, related_id, shanghai_day(now), now);
  return true;
}

void credit_points(Db& db, int64_t user_id, int64_t browse, int64_t download,
                   const std::string& reason, int64_t now) {
  current_balances(db, user_id, now);
  db.run(
      "UPDATE users SET browse_points = browse_points + ?, download_points = download_points + ? "
      "WHERE id = ?",
      browse, download, user_id);
  int64_t day = shanghai_day(now);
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

}  // namespace lumora::service

#include "store/invite.hpp"

namespace lumora::service {

std::optional<std::string> apply_invite(Db& db, int64_t user_id, const std::string& code,
                                        int64_t now) {
  bool six_digits = code.size() == 6;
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
  if (db.run("UPDATE users SET friend_invite_id = ?, inviter_id = ? "
             "WHERE id = ? AND friend_invite_id = ''",
             code, inviter, user_id) != 1)
    return "您已绑定过邀请码，每位用户只能绑定一次";
  credit_points(db, inviter, kSharerPreviewPoints, kSharerDownloadPoints, "invite", now);
  return std::nullopt;
}

}  // namespace lumora::service
