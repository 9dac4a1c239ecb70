// Session, WeChat sign-in and invitation endpoints.
#include <regex>

#include "invite.hpp"
#include "qr.hpp"
#include "server.hpp"
#include "users.hpp"
#include "util.hpp"

namespace lumora::service {

namespace {

// Lifetimes are in seconds: a WeChat session lasts ten minutes, a text message code five, and a
// new code may be requested after one minute.
constexpr int64_t kWechatSessionSeconds = 600;
constexpr int64_t kSmsCodeSeconds = 300;
constexpr int64_t kSmsResendSeconds = 60;
// Counts wrong guesses against one code. A new code starts again at zero.
constexpr int64_t kSmsMaxAttempts = 5;

// Accepts eleven digits: a 1, then 3 to 9, then nine more. Spaces and a country prefix fail, so
// callers trim first. The pattern is static because compiling a regex on each call is costly.
bool valid_phone(const std::string& phone) {
  static const std::regex pattern("^1[3-9][0-9]{9}$");
  return std::regex_match(phone, pattern);
}

// Matches the 32 lowercase hex digits that random_hex(16) produces for a session. Upper case is
// refused.
bool valid_state(const std::string& state) {
  static const std::regex pattern("^[0-9a-f]{32}$");
  return std::regex_match(state, pattern);
}

// Returns true for text that must be refused: invalid UTF-8, more than max_chars characters, or
// control characters such as a newline. Empty text passes, so callers decide what empty means.
// Validity is tested before the length, which is counted in characters and not bytes.
bool bad_text(const std::string& text, size_t max_chars) {
  if (!valid_utf8(text) || utf8_length(text) > max_chars) return true;
  // unsigned char matters: as signed values the bytes of Chinese text would be negative and count
  // as control characters.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A copy of one sign-in session row. The status moves from waiting through scanned to confirmed,
// and scanned may be skipped. "expired" is set by load_session on the copy and is not written to
// the table here.
struct WechatSession {
  std::string status;
  int64_t expires_at = 0;
  // Empty until a user confirms the sign-in.
  std::optional<int64_t> user_id;
  bool is_new = false;
  // Empty both before confirmation and after the code has been used, since the query turns NULL
  // into an empty string.
  std::string login_code;
};

// Gives nothing for a malformed or unknown state. Callers hold the database lock or a transaction,
// so the status they act on cannot change before their own update.
std::optional<WechatSession> load_session(Db& db, const std::string& state) {
  if (!valid_state(state)) return std::nullopt;
  Stmt s = db.query(
      "SELECT status, expires_at, user_id, is_new, COALESCE(login_code, '') FROM wechat_sessions "
      "WHERE state = ?",
      state);
  if (!s.step()) return std::nullopt;
  WechatSession w{s.text(0), s.i64(1), s.opt_i64(2), s.i64(3) != 0, s.text(4)};
  // Expiry overrides each stored status, confirmed included, and starts at the exact second of
  // expires_at. Callers can therefore test the status alone and need not compare times.
  if (now_seconds() >= w.expires_at) w.status = "expired";
  return w;
}

}  // namespace

// Handlers capture by reference and run after this function has returned. That works because svc,
// http and db are themselves references to objects owned elsewhere; a local object captured this
// way would dangle.
void register_auth_routes(Service& svc) {
  auto& http = svc.http();
  Db& db = svc.db();

  http.Post("/api/auth/sms", [&](const Request& req, Response& res) {
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto phone = string_field(*body, "phone");
    if (!phone || !valid_phone(trim(*phone))) return reply_error(res, 400, "手机号格式不正确");
    std::string number = trim(*phone);
    int64_t now = now_seconds();
    auto guard = db.lock();
    Stmt prev = db.query("SELECT sent_at FROM sms_codes WHERE phone = ?", number);
    // A request 59 seconds after the last one is refused, and at 60 seconds it goes through. The
    // check and the write below share one lock, so two quick requests cannot both pass.
    if (prev.step() && now - prev.i64(0) < kSmsResendSeconds)
      return reply_error(res, 429, "验证码发送过于频繁，请稍后再试");
    std::string code = random_digits(6);
    // There is one row per phone, so a new code replaces the old one, which stops working at once.
    // Attempts are reset along with it.
    db.run(
        "INSERT INTO sms_codes (phone, code, sent_at, expires_at, attempts) VALUES (?, ?, ?, ?, 0) "
        "ON CONFLICT(phone) DO UPDATE SET code = excluded.code, sent_at = excluded.sent_at, "
        "expires_at = excluded.expires_at, attempts = 0",
        number, code, now, now + kSmsCodeSeconds);
    reply_ok(res, {{"expires_in", kSmsCodeSeconds}}, "验证码已发送");
  });

  http.Post("/api/auth/login", [&](const Request& req, Response& res) {
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto phone = string_field(*body, "phone");
    auto code = string_field(*body, "code");
    if (!phone || !valid_phone(trim(*phone))) return reply_error(res, 400, "手机号格式不正确");
    if (!code || trim(*code).empty()) return reply_error(res, 400, "请输入验证码");
    std::string number = trim(*phone);
    int64_t now = now_seconds();
    Tx tx(db);
    Stmt s = db.query("SELECT code, expires_at, attempts FROM sms_codes WHERE phone = ?", number);
    // A missing, expired or exhausted code gives the same message as a wrong one. With a limit of
    // five, the fifth wrong guess is still counted, and from the sixth try on even the right code
    // is refused.
    if (!s.step() || now >= s.i64(1) || s.i64(2) >= kSmsMaxAttempts)
      return reply_error(res, 400, "验证码错误或已过期");
    bool match = s.text(0) == trim(*code);
    if (!match) {
      db.run("UPDATE sms_codes SET attempts = attempts + 1 WHERE phone = ?", number);
      // The request fails but the raised attempt count must be kept. Returning without this commit
      // would drop it, and the limit would never be reached.
      tx.commit();
      return reply_error(res, 400, "验证码错误或已过期");
    }
    // Deleted in the same transaction as the sign-in, so a code works once.
    db.run("DELETE FROM sms_codes WHERE phone = ?", number);
    Stmt u = db.query("SELECT id FROM users WHERE phone = ?", number);
    // The first sign-in with a phone creates the account. Its nickname ends in the last four
    // digits of the number; valid_phone has already made sure there are eleven, so the substr is
    // in range.
    bool is_new = !u.step();
    int64_t user_id = is_new ? create_user(db, std::nullopt, number,
                                           "用户" + number.substr(number.size() - 4), now)
                             : u.i64(0);
    tx.commit();
    json user = user_json(db, user_id, svc.origin());
    reply_ok(res, {{"token", svc.issue_token(user_id)}, {"user", user}, {"IsNewUser", is_new}},
             "登录成功");
  });

  http.Post("/api/auth/refresh", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto guard = db.lock();
    json user = user_json(db, *uid, svc.origin());
    // A token can still be valid when its user is gone. user_json gives null then, and no new
    // token is issued.
    if (user.is_null()) return reply_error(res, 401, "用户不存在，请重新登录", 401);
    reply_ok(res, {{"token", svc.issue_token(*uid)}, {"user", user}}, "刷新成功");
  });

  http.Get("/api/user/profile", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto guard = db.lock();
    json user = user_json(db, *uid, svc.origin());
    if (user.is_null()) return reply_error(res, 401, "用户不存在，请重新登录", 401);
    reply_ok(res, user);
  });

  http.Get("/api/user/qrcodes", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    json data = json::object();
    auto guard = db.lock();
    // Checked before the loop, so no tickets are created for a user who no longer exists.
    if (!user_exists(db, *uid)) return reply_error(res, 401, "用户不存在，请重新登录", 401);
    for (const char* kind : {"browse", "download"}) {
      std::string ticket;
      // A ticket is made once for each user and kind and then reused, so repeated calls show the
      // same QR code. The lock spans the lookup and the insert, which keeps two requests from each
      // making one.
      Stmt s = db.query("SELECT ticket FROM ad_tickets WHERE user_id = ? AND kind = ?", *uid, kind);
      if (s.step()) {
        ticket = s.text(0);
      } else {
        ticket = random_hex(16);
        db.run("INSERT INTO ad_tickets (ticket, user_id, kind) VALUES (?, ?, ?)", ticket, *uid,
               kind);
      }
      std::string url = svc.origin() + "/ad/watch?ticket=" + ticket;
      // The image and the plain address carry the same link, so a client may draw the code itself.
      data[std::string("qrcode_") + kind] = base64(qr_png(url));
      data[std::string("qrcode_") + kind + "_url"] = url;
    }
    reply_ok(res, data);
  });

  http.Post("/api/auth/profile/update", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto nickname = string_field(*body, "nickname");
    auto avatar = string_field(*body, "avatar");
    if (!nickname || !avatar) return reply_error(res, 400, "资料格式不正确");
    std::string nick = trim(*nickname), pic = trim(*avatar);
    // Refused whenever a phone is given, even if the rest is valid. A null phone is tolerated.
    if (body->contains("phone") && !(*body)["phone"].is_null())
      return reply_error(res, 400, "手机号需通过短信验证码绑定，不能直接修改");
    // Empty text means "leave as it is", so this route cannot clear a nickname or avatar, and a
    // request with neither is an error.
    if (nick.empty() && pic.empty()) return reply_error(res, 400, "没有需要更新的资料");
    if (!nick.empty() && bad_text(nick, 20)) return reply_error(res, 400, "昵称不能超过20个字符");
    if (!pic.empty() &&
        (bad_text(pic, 500) || !(pic.rfind("http://", 0) == 0 || pic.rfind("https://", 0) == 0)))
      return reply_error(res, 400, "头像地址格式不正确");
    auto guard = db.lock();
    if (!user_exists(db, *uid)) return reply_error(res, 401, "用户不存在，请重新登录", 401);
    if (!nick.empty()) db.run("UPDATE users SET nickname = ? WHERE id = ?", nick, *uid);
    if (!pic.empty()) db.run("UPDATE users SET avatar = ? WHERE id = ?", pic, *uid);
    reply_ok(res, user_json(db, *uid, svc.origin()), "资料已更新");
  });

  // WeChat sign-in: the session lives here, the "phone" is the simulated page.
  http.Get("/api/auth/wechat/qrcode", [&](const Request&, Response& res) {
    std::string state = random_hex(16);
    int64_t now = now_seconds();
    auto guard = db.lock();
    // Sessions are removed a day (86400 seconds) after they expire. Until then they are still
    // found, and load_session reports them as expired.
    db.run("DELETE FROM wechat_sessions WHERE expires_at < ?", now - 86400);
    db.run(
        "INSERT INTO wechat_sessions (state, status, created_at, expires_at) "
        "VALUES (?, 'waiting', ?, ?)",
        state, now, now + kWechatSessionSeconds);
    reply_ok(res, {{"qr_code_url", svc.origin() + "/wechat/connect?state=" + state},
                   {"state", state},
                   {"expires_in", kWechatSessionSeconds}});
  });

  http.Get("/api/auth/wechat/status", [&](const Request& req, Response& res) {
    std::string state = query_param(req, "state");
    if (state.empty()) return reply_error(res, 400, "缺少登录会话参数");
    auto guard = db.lock();
    auto session = load_session(db, state);
    // An unknown or malformed state is answered as expired and not as an error, so a polling
    // client handles both in one way.
    if (!session) return reply_ok(res, {{"status", "expired"}});
    json data = {{"status", session->status}};
    // Before confirmation the reply holds nothing but the status. A session confirmed but past its
    // expiry shows as expired and gets no token here.
    if (session->status == "confirmed" && session->user_id) {
      data["token"] = svc.issue_token(*session->user_id);
      data["user"] = user_json(db, *session->user_id, svc.origin());
      data["IsNewUser"] = session->is_new;
    }
    reply_ok(res, data);
  });

  http.Post("/api/auth/wechat/login", [&](const Request& req, Response& res) {
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto code = string_field(*body, "code");
    auto state = string_field(*body, "state");
    auto invite = string_field(*body, "friend_invite_id");
    if (!code || !state || !invite || code->empty() || state->empty())
      return reply_error(res, 400, "缺少授权码或登录会话");
    Tx tx(db);
    auto session = load_session(db, *state);
    // The empty test keeps a used or not yet issued code from matching. Expired sessions fail on
    // the status, whatever code they hold.
    if (!session || session->status != "confirmed" || !session->user_id ||
        session->login_code.empty() || session->login_code != *code)
      return reply_error(res, 400, "授权码无效或已过期");
    // A code signs in once.
    db.run("UPDATE wechat_sessions SET login_code = NULL WHERE state = ?", *state);
    int64_t uid = *session->user_id;
    std::string friend_code = trim(*invite);
    // An invitation counts for an account created by this sign-in; for a returning user the field
    // is ignored.
    if (!friend_code.empty() && session->is_new) {
      if (auto error = apply_invite(db, uid, friend_code, now_seconds())) {
        // Committed although the reply is an error, so the login code stays spent after a refused
        // invitation.
        tx.commit();
        return reply_error(res, 400, *error);
      }
    }
    tx.commit();
    // Built by hand because IsNewUser sits beside data at the top level, while reply_ok is handed
    // the content of data.
    json envelope = {
        {"code", 200},
        {"msg", "登录成功"},
        {"data", {{"token", svc.issue_token(uid)}, {"user", user_json(db, uid, svc.origin())}}},
        {"IsNewUser", session->is_new}};
    res.set_content(envelope.dump(), "application/json; charset=utf-8");
  });

  http.Post("/api/invite/apply", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto code = string_field(*body, "invite_code");
    if (!code) return reply_error(res, 400, "邀请码格式不正确，请输入6位数字");
    Tx tx(db);
    if (!user_exists(db, *uid)) return reply_error(res, 401, "用户不存在，请重新登录", 401);
    // Leaves without commit on an error, so nothing apply_invite may have written before refusing
    // is kept.
    if (auto error = apply_invite(db, *uid, trim(*code), now_seconds()))
      return reply_error(res, 400, *error);
    tx.commit();
    reply_ok(res, user_json(db, *uid, svc.origin()), "邀请码绑定成功");
  });
}

// Shared with the simulated WeChat page.
std::optional<std::string> wechat_scan(Db& db, const std::string& state) {
  // Returns an error text, or nothing on success. Scanning a confirmed session counts as success
  // and changes nothing, so reloading the page does no harm.
  auto guard = db.lock();
  auto session = load_session(db, state);
  if (!session || session->status == "expired") return "二维码已过期，请在客户端重新获取";
  if (session->status == "confirmed") return std::nullopt;
  // Limited to waiting rows, so the status moves forward and a second scan has no effect.
  db.run("UPDATE wechat_sessions SET status = 'scanned' WHERE state = ? AND status = 'waiting'",
         state);
  return std::nullopt;
}

// Returns an error text, or nothing on success. The two output arguments are set only after each
// check has passed, so on an error they keep the caller's values.
std::optional<std::string> wechat_confirm(Db& db, const std::string& state,
                                          const std::string& openid, const std::string& nickname,
                                          int64_t& user_id, bool& is_new) {
  static const std::regex openid_pattern("^[A-Za-z0-9_-]{1,64}$");
  if (!std::regex_match(openid, openid_pattern))
    return "微信身份格式不正确（1-64位字母、数字、下划线或连字符）";
  if (bad_text(nickname, 20)) return "昵称不能超过20个字符";
  Tx tx(db);
  // Both waiting and scanned sessions can be confirmed. A confirmed one is refused, so the first
  // identity to confirm keeps the session.
  auto session = load_session(db, state);
  if (!session || session->status == "expired") return "二维码已过期，请在客户端重新获取";
  if (session->status == "confirmed") return "该二维码已完成登录";
  int64_t now = now_seconds();
  Stmt s = db.query("SELECT id FROM users WHERE openid = ?", openid);
  // The given nickname is used for a new account only; a known openid keeps the name it has.
  // Without a nickname a new user gets a fixed prefix and four random digits.
  is_new = !s.step();
  if (is_new) {
    std::string nick = nickname.empty() ? "微信用户" + random_digits(4) : nickname;
    user_id = create_user(db, openid, std::nullopt, nick, now);
  } else {
    user_id = s.i64(0);
  }
  // The user and the confirmed session are committed together, so a polling client never sees a
  // confirmed session without its account. The fresh login code is what the login route later
  // exchanges for a token.
  db.run(
      "UPDATE wechat_sessions SET status = 'confirmed', user_id = ?, is_new = ?, login_code = ? "
      "WHERE state = ?",
      user_id, is_new ? 1 : 0, random_hex(16), state);
  tx.commit();
  return std::nullopt;
}

// Gives an empty string for an unknown session, one not yet confirmed, or a code already used. It
// does not test for expiry; the login route does that when the code is presented.
std::string wechat_login_code(Db& db, const std::string& state) {
  auto guard = db.lock();
  auto session = load_session(db, state);
  return session ? session->login_code : std::string();
}

}  // namespace lumora::service
