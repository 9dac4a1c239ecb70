/*
 * Signs users in by text-message code or by WeChat, and serves the signed-in user's record,
 * advertisement QR codes and invitation binding. Either way of signing in ends with a token from
 * `issue_token`, which later requests present to `authenticate`; that call answers a refused
 * request itself, so a handler just returns when it yields no user. WeChat sign-in hangs on a
 * `state` value that is handed out with the QR code and then sent back to ask for the status or to
 * log in. Handlers that open a `Tx` must call `commit` on each path whose changes should last.
 */
#include "routes/auth.hpp"

#include <regex>
#include <utility>
#include <vector>

#include "app/envelope.hpp"
#include "app/records.hpp"
#include "app/server.hpp"
#include "common/qr.hpp"
#include "common/util.hpp"
#include "store/ads.hpp"
#include "store/sessions.hpp"
#include "store/users.hpp"

namespace lumora::service {

namespace {

// Eleven digits: a 1, then 3 to 9, then nine more, so a number starting 138 can pass and one
// starting 128 cannot. Surrounding spaces fail the match, which is why callers trim first and then
// store or look up the same trimmed text.
bool valid_phone(const std::string& phone) {
  static const std::regex pattern("^1[3-9][0-9]{9}$");
  return std::regex_match(phone, pattern);
}

const char* kNoSuchUser = "用户不存在，请重新登录";

}  // namespace

void register_auth_routes(Service& svc) {
  // The handlers run after this function has returned, so they copy the local `user_record`, while
  // `svc` is held by reference and has to outlive them.
  auto& http = svc.http();

  // The user record of a signed-in user; null when the user is gone.
  auto user_record = [&svc](Locked& db, int64_t uid) {
    auto user = find_user(db, uid);
    return user ? user_json(*user, svc.origin(), svc.now()) : json();
  };

  http.Post("/api/auth/sms", [&](const Request& req, Response& res) {
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto phone = string_field(*body, "phone");
    if (!phone || !valid_phone(trim(*phone))) return reply_error(res, 400, "手机号格式不正确");
    auto db = svc.db().lock();
    if (!send_sms_code(db, trim(*phone), svc.now()))
      return reply_error(res, 429, "验证码发送过于频繁，请稍后再试");
    reply_ok(res, {{"expires_in", kSmsCodeSeconds}}, "验证码已发送");
  });

  http.Post("/api/auth/login", [&, user_record](const Request& req, Response& res) {
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto phone = string_field(*body, "phone");
    auto code = string_field(*body, "code");
    if (!phone || !valid_phone(trim(*phone))) return reply_error(res, 400, "手机号格式不正确");
    if (!code || trim(*code).empty()) return reply_error(res, 400, "请输入验证码");
    Tx db(svc.db());
    auto signed_in = sms_sign_in(db, trim(*phone), trim(*code), svc.now());
    // Wrong tries are counted even though the sign-in fails.
    db.commit();
    if (!signed_in) return reply_error(res, 400, "验证码错误或已过期");
    reply_ok(res,
             {{"token", svc.issue_token(signed_in->user_id)},
              {"user", user_record(db, signed_in->user_id)},
              {"IsNewUser", signed_in->is_new}},
             "登录成功");
  });

  http.Post("/api/auth/refresh", kNoBody, [&, user_record](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto db = svc.db().lock();
    // A token can still be accepted after its user record is gone, so the record is looked up
    // before a new token is issued.
    json user = user_record(db, *uid);
    if (user.is_null()) return reply_error(res, 401, kNoSuchUser, 401);
    reply_ok(res, {{"token", svc.issue_token(*uid)}, {"user", user}}, "刷新成功");
  });

  http.Get("/api/user/profile", [&, user_record](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto db = svc.db().lock();
    json user = user_record(db, *uid);
    if (user.is_null()) return reply_error(res, 401, kNoSuchUser, 401);
    reply_ok(res, user);
  });

  http.Get("/api/user/qrcodes", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    json data = json::object();
    std::vector<std::pair<std::string, std::string>> codes;
    {
      // This block ends the lock early. The links are complete strings by then, each with its own
      // ticket, so nothing below needs the database.
      auto db = svc.db().lock();
      for (const char* kind : {"browse", "download"})
        codes.emplace_back(kind, svc.origin() + "/ad/watch?ticket=" + ad_ticket(db, *uid, kind));
    }
    // The images are drawn without holding the database.
    for (const auto& [kind, url] : codes) {
      // For `browse` this fills `qrcode_browse` with the encoded image and `qrcode_browse_url`
      // with the link drawn in it.
      data["qrcode_" + kind] = base64(shared_qr_png(url));
      data["qrcode_" + kind + "_url"] = url;
    }
    reply_ok(res, data);
  });

  http.Post("/api/auth/profile/update", [&, user_record](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto nickname = string_field(*body, "nickname");
    auto avatar = string_field(*body, "avatar");
    if (!nickname || !avatar) return reply_error(res, 400, "资料格式不正确");
    std::string nick = trim(*nickname), pic = trim(*avatar);
    // A phone number refuses the whole request, even when the nickname and avatar are fine; an
    // explicit null is let through.
    if (body->contains("phone") && !(*body)["phone"].is_null())
      return reply_error(res, 400, "手机号需通过短信验证码绑定，不能直接修改");
    // An empty field counts as not supplied: it skips its own check below, and only two empty
    // fields together are an error.
    if (nick.empty() && pic.empty()) return reply_error(res, 400, "没有需要更新的资料");
    if (!nick.empty() && bad_text(nick, 20)) return reply_error(res, 400, "昵称不能超过20个字符");
    // `rfind` with position 0 looks at the start of the text only, so the address has to begin
    // with one of the two schemes.
    if (!pic.empty() &&
        (bad_text(pic, 500) || !(pic.rfind("http://", 0) == 0 || pic.rfind("https://", 0) == 0)))
      return reply_error(res, 400, "头像地址格式不正确");
    auto db = svc.db().lock();
    update_profile(db, *uid, nick, pic);
    reply_ok(res, user_record(db, *uid), "资料已更新");
  });

  // WeChat sign-in: the session lives here, the "phone" is the simulated page.
  http.Get("/api/auth/wechat/qrcode", [&](const Request&, Response& res) {
    auto db = svc.db().lock();
    // The same `state` goes into the QR link and into the reply, which ties the page opened by the
    // phone to the client that is waiting.
    std::string state = open_wechat_session(db, svc.now());
    reply_ok(res, {{"qr_code_url", svc.origin() + "/wechat/connect?state=" + state},
                   {"state", state},
                   {"expires_in", kWechatSessionSeconds}});
  });

  http.Get("/api/auth/wechat/status", [&, user_record](const Request& req, Response& res) {
    std::string state = query_param(req, "state");
    if (state.empty()) return reply_error(res, 400, "缺少登录会话参数");
    auto db = svc.db().lock();
    auto session = wechat_session(db, state, svc.now());
    // A session that cannot be found is a normal answer with status `expired`, not an error reply.
    if (!session) return reply_ok(res, {{"status", "expired"}});
    json data = {{"status", session->status}};
    // The token and user are added only once the session is confirmed and has a user; until then
    // the client gets the bare status.
    if (session->status == "confirmed" && session->user_id) {
      data["token"] = svc.issue_token(*session->user_id);
      data["user"] = user_record(db, *session->user_id);
      data["IsNewUser"] = session->is_new;
    }
    reply_ok(res, data);
  });

  http.Post("/api/auth/wechat/login", [&, user_record](const Request& req, Response& res) {
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto code = string_field(*body, "code");
    auto state = string_field(*body, "state");
    auto invite = string_field(*body, "friend_invite_id");
    if (!code || !state || !invite || code->empty() || state->empty())
      return reply_error(res, 400, "缺少授权码或登录会话");
    Tx db(svc.db());
    auto session = use_wechat_login_code(db, *state, *code, svc.now());
    if (!session) return reply_error(res, 400, "授权码无效或已过期");
    // Relies on `use_wechat_login_code` returning only sessions that already have a user.
    int64_t uid = *session->user_id;
    std::string friend_code = trim(*invite);
    // An invitation code sent along by an existing user is ignored without an error; such users
    // bind one through `/api/invite/apply`.
    if (!friend_code.empty() && session->is_new) {
      if (auto error = apply_invite(db, uid, friend_code, svc.now())) {
        // The code stays used up.
        db.commit();
        return reply_error(res, 400, *error);
      }
    }
    db.commit();
    // Built by hand because `IsNewUser` sits beside `data` here, whereas the text-message login
    // puts it inside `data`.
    json envelope = {{"code", 200},
                     {"msg", "登录成功"},
                     {"data", {{"token", svc.issue_token(uid)}, {"user", user_record(db, uid)}}},
                     {"IsNewUser", session->is_new}};
    res.set_content(envelope.dump(), "application/json; charset=utf-8");
  });

  http.Post("/api/invite/apply", [&, user_record](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto code = string_field(*body, "invite_code");
    if (!code) return reply_error(res, 400, "邀请码格式不正确，请输入6位数字");
    Tx db(svc.db());
    // A refused code returns before the commit, unlike the WeChat login above, which commits first
    // to keep its login code used up.
    if (auto error = apply_invite(db, *uid, trim(*code), svc.now()))
      return reply_error(res, 400, *error);
    db.commit();
    reply_ok(res, user_record(db, *uid), "邀请码绑定成功");
  });
}

}  // namespace lumora::service
