/*
 * Stores the two ways of signing in, each as a row with an end time. A WeChat session goes from
 * waiting through scanned to confirmed, where it gains a user and a login code that
 * use_wechat_login_code accepts once. The WeChat steps after opening load their row through
 * wechat_session, so the format check and the expiry rule sit in one place. A text-message code is
 * written by send_sms_code and used up by sms_sign_in. Both ways create the user when the openid
 * or phone is not yet known.
 */
#include "store/sessions.hpp"

#include <regex>

#include "common/util.hpp"
#include "store/db.hpp"
#include "store/users.hpp"

namespace lumora::service {

namespace {

// The pattern has to fit the states that open_wechat_session draws; anything else is turned away
// before a query runs. The static regex is compiled once.
bool valid_state(const std::string& state) {
  static const std::regex pattern("^[0-9a-f]{32}$");
  return std::regex_match(state, pattern);
}

}  // namespace

std::string open_wechat_session(Locked& db, int64_t now) {
  std::string state = random_hex(16);
  // Sessions are cleaned up whenever a new one opens. The extra day lets a client that still polls
  // read "expired" rather than find nothing.
  db.run("DELETE FROM wechat_sessions WHERE expires_at < ?", now - 86400);
  db.run(
      "INSERT INTO wechat_sessions (state, status, created_at, expires_at) "
      "VALUES (?, 'waiting', ?, ?)",
      state, now, now + kWechatSessionSeconds);
  return state;
}

std::optional<WechatSession> wechat_session(Locked& db, const std::string& state, int64_t now) {
  if (!valid_state(state)) return std::nullopt;
  Stmt s = db.query(
      "SELECT status, expires_at, user_id, is_new, COALESCE(login_code, '') FROM wechat_sessions "
      "WHERE state = ?",
      state);
  if (!s.step()) return std::nullopt;
  WechatSession w{s.text(0), s.i64(1), s.opt_i64(2), s.i64(3) != 0, s.text(4)};
  // Expiry is worked out on reading and not stored. It overrides every stored status, even
  // "confirmed", and applies from the exact second of expires_at.
  if (now >= w.expires_at) w.status = "expired";
  return w;
}

std::optional<std::string> wechat_scan(Locked& db, const std::string& state, int64_t now) {
  auto session = wechat_session(db, state, now);
  if (!session || session->status == "expired") return "二维码已过期，请在客户端重新获取";
  // Scanning again after the confirmation is no error and changes nothing.
  if (session->status == "confirmed") return std::nullopt;
  // The status test keeps a repeated scan from moving a session backwards.
  db.run("UPDATE wechat_sessions SET status = 'scanned' WHERE state = ? AND status = 'waiting'",
         state);
  return std::nullopt;
}

std::optional<WechatConfirmed> wechat_confirm(Tx& db, const std::string& state,
                                              const std::string& openid,
                                              const std::string& nickname, int64_t now,
                                              std::string& error) {
  auto session = wechat_session(db, state, now);
  if (!session || session->status == "expired") {
    error = "二维码已过期，请在客户端重新获取";
    return std::nullopt;
  }
  // A waiting session passes as well as a scanned one, so the scan step is not required before
  // confirming.
  if (session->status == "confirmed") {
    error = "该二维码已完成登录";
    return std::nullopt;
  }
  WechatConfirmed done;
  auto known = user_by_openid(db, openid);
  done.is_new = !known;
  if (known) {
    done.user_id = *known;
  } else {
    std::string nick = nickname.empty() ? "微信用户" + random_digits(4) : nickname;
    done.user_id = create_user(db, openid, std::nullopt, nick, now);
  }
  // User, status and login code are set in one update, so a reader who sees "confirmed" also finds
  // the other two.
  db.run(
      "UPDATE wechat_sessions SET status = 'confirmed', user_id = ?, is_new = ?, login_code = ? "
      "WHERE state = ?",
      done.user_id, done.is_new ? 1 : 0, random_hex(16), state);
  return done;
}

std::optional<WechatSession> use_wechat_login_code(Locked& db, const std::string& state,
                                                   const std::string& code, int64_t now) {
  auto session = wechat_session(db, state, now);
  // A used code reads as "", so the test for empty stops an empty code from matching a session
  // that was already used.
  if (!session || session->status != "confirmed" || !session->user_id ||
      session->login_code.empty() || session->login_code != code)
    return std::nullopt;
  db.run("UPDATE wechat_sessions SET login_code = NULL WHERE state = ?", state);
  return session;
}

std::optional<std::string> send_sms_code(Locked& db, const std::string& phone, int64_t now) {
  {
    Stmt prev = db.query("SELECT sent_at FROM sms_codes WHERE phone = ?", phone);
    // With a code sent at 1000, a request at 1059 gets nothing and one at 1060 gets a new code.
    if (prev.step() && now - prev.i64(0) < kSmsResendSeconds) return std::nullopt;
  }
  std::string code = random_digits(6);
  // Each phone has one row, so a new code replaces the old one and starts with a full set of
  // attempts.
  db.run(
      "INSERT INTO sms_codes (phone, code, sent_at, expires_at, attempts) VALUES (?, ?, ?, ?, 0) "
      "ON CONFLICT(phone) DO UPDATE SET code = excluded.code, sent_at = excluded.sent_at, "
      "expires_at = excluded.expires_at, attempts = 0",
      phone, code, now, now + kSmsCodeSeconds);
  return code;
}

std::optional<SmsSignIn> sms_sign_in(Tx& db, const std::string& phone, const std::string& code,
                                     int64_t now) {
  // A try first takes one of the code's attempts, under the row's lock: tries made at once
  // through several connections (other instances of the service) still stop at the limit,
  // and of two tries with the right code only the first finds the code still there.
  std::string expected;
  {
    Stmt s = db.query(
        "UPDATE sms_codes SET attempts = attempts + 1 "
        "WHERE phone = ? AND expires_at > ? AND attempts < ? RETURNING code",
        phone, now, kSmsMaxAttempts);
    // No row means no code, an expired one or no attempts left. The fifth try raises attempts from
    // 4 to 5 and is still checked; the sixth fails 5 < 5.
    if (!s.step()) return std::nullopt;
    expected = s.text(0);
  }
  // Returns normally instead of throwing, so the counted attempt is kept when the caller commits.
  if (expected != code) return std::nullopt;
  // Deleting the row makes the code single-use and also ends the resend wait, which is measured
  // from its sent_at.
  db.run("DELETE FROM sms_codes WHERE phone = ?", phone);
  SmsSignIn done;
  auto known = user_by_phone(db, phone);
  done.is_new = !known;
  // The default name ends in the phone's last four characters, so the phone must have at least
  // four.
  done.user_id =
      known ? *known
            : create_user(db, std::nullopt, phone, "用户" + phone.substr(phone.size() - 4), now);
  return done;
}

std::optional<std::string> sms_code_for(Locked& db, const std::string& phone, int64_t now) {
  Stmt s = db.query("SELECT code, expires_at FROM sms_codes WHERE phone = ?", phone);
  // Reading the code here costs no attempt.
  if (s.step() && now < s.i64(1)) return s.text(0);
  return std::nullopt;
}

}  // namespace lumora::service
