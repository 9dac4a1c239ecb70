/*
 * Serves the simulated outside pages: sign-in by QR code, a text message inbox, advertisements
 * that earn points, and payment, besides a home and a customer-service page. The GET handlers look
 * up a state, ticket or order number and render a template; the forms post back to handlers that
 * make the change and report its outcome. Sign-in runs from connect through an optional scan to
 * confirm, tied together by the state value. Store functions receive the lock or transaction the
 * handler holds, and times come from svc.now().
 */
#include "pages/pages.hpp"

#include <cstdio>
#include <regex>

#include "app/envelope.hpp"
#include "app/records.hpp"
#include "app/server.hpp"
#include "common/qr.hpp"
#include "common/util.hpp"
#include "pages/templates.hpp"
#include "store/ads.hpp"
#include "store/orders.hpp"
#include "store/sessions.hpp"
#include "store/users.hpp"

namespace lumora::service {

namespace {

// JSON for an inline script: "<" never appears, so the text cannot close the script.
std::string script_json(const json& value) {
  // The replace handler turns invalid UTF-8 into the replacement character, where the default one
  // would throw.
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "\\u003c";
    else if (c == '>')
      out += "\\u003e";
    else if (c == '&')
      out += "\\u0026";
    else
      out.push_back(c);
  }
  return out;
}

// Works on integers to avoid rounding: 12345 cents give "123.45", 7 cents give "0.07". Expects
// zero or more.
std::string money(int64_t cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return buf;
}

void error_page(Response& res, const std::string& title, const std::string& text,
                int status = 400) {
  reply_html(res, message_page(title, title, text), status);
}

// An empty identity fails, as does one over 64 characters. Callers trim first, because a space is
// not in the allowed set.
bool valid_openid(const std::string& openid) {
  static const std::regex pattern("^[A-Za-z0-9_-]{1,64}$");
  return std::regex_match(openid, pattern);
}

}  // namespace

// The handlers keep a reference to the service, so it must outlive the HTTP server that calls
// them.
void register_pages(Service& svc) {
  auto& http = svc.http();

  http.Get("/", [](const Request&, Response& res) {
    reply_html(res, page("Lumora 青简 - 初中全科题库", render("home.html", {})));
  });

  http.Get("/kefu", [](const Request&, Response& res) {
    reply_html(res, page("在线客服", render("kefu.html", {})));
  });

  // WeChat sign-in, as the phone sees it.
  http.Get("/wechat/connect", [&](const Request& req, Response& res) {
    std::string state = query_param(req, "state");
    std::optional<WechatSession> session;
    {
      auto db = svc.db().lock();
      session = wechat_session(db, state, svc.now());
    }
    // The test for a missing session comes first, so the status is read only when there is one.
    // Both cases get the same page.
    if (!session || session->status == "expired")
      return error_page(res, "二维码已过期", "请回到客户端重新获取登录二维码。", 410);
    if (session->status == "confirmed")
      return reply_html(res, message_page("微信登录", "已登录", "登录成功，可以关闭此窗口"));
    // The code points to this very page, so the scanning phone joins the same session.
    std::string page_url = svc.origin() + "/wechat/connect?state=" + state;
    std::string tip =
        session->status == "scanned" ? "已扫码，请在下方确认登录" : "请使用微信扫描二维码登录";
    // Each load suggests a new random identity, which the person can overwrite.
    reply_html(res, page("微信登录",
                         render("wechat_connect.html", {{"qr_png", base64(qr_png(page_url, 6))},
                                                        {"tip", tip},
                                                        {"state", state},
                                                        {"openid", "wx_" + random_hex(8)}})));
  });

  http.Post("/wechat/connect/scan", kFormBody, [&](const Request& req, Response& res) {
    std::string state = form_field(req, "state");
    {
      auto db = svc.db().lock();
      if (auto error = wechat_scan(db, state, svc.now()))
        return error_page(res, "无法扫码", *error, 410);
    }
    // With 303 the browser fetches the page anew by GET, which then shows the scanned status, and
    // a reload does not repeat the POST.
    res.set_redirect("/wechat/connect?state=" + percent_encode(state), 303);
  });

  http.Post("/wechat/connect/confirm", kFormBody, [&](const Request& req, Response& res) {
    std::string state = form_field(req, "state");
    std::string openid = trim(form_field(req, "openid"));
    std::string nickname = trim(form_field(req, "nickname"));
    if (!valid_openid(openid))
      return error_page(res, "登录失败", "微信身份格式不正确（1-64位字母、数字、下划线或连字符）");
    // With no length limit in the first call, only unreadable characters can fail it. The second
    // call can then fail only on length, so each problem gets its own message.
    if (bad_text(nickname, SIZE_MAX)) return error_page(res, "登录失败", "昵称含有无法识别的字符");
    if (bad_text(nickname, 20)) return error_page(res, "登录失败", "昵称不能超过20个字符");
    // One time for the whole sign-in, so confirming, reading back the session and building the
    // user record agree on what has expired.
    int64_t now = svc.now();
    std::string error;
    json message;
    {
      Tx db(svc.db());
      // On refusal the result is empty and the error text is filled in; the handler then returns
      // without committing.
      auto done = wechat_confirm(db, state, openid, nickname, now, error);
      if (!done) return error_page(res, "登录失败", error);
      // Stored before the token is issued, so no client receives a token for a sign-in that was
      // not saved.
      db.commit();
      // Read back after confirming, to pick up the login code. If the session is not found, the
      // code is sent as an empty string.
      auto session = wechat_session(db, state, now);
      // The sign-in code and state ride along for clients that finish through
      // /auth/wechat/login.
      message = {{"type", "WECHAT_LOGIN_SUCCESS"},
                 {"token", svc.issue_token(done->user_id)},
                 {"user", user_json(*find_user(db, done->user_id), svc.origin(), now)},
                 {"code", session ? session->login_code : std::string()},
                 {"state", state}};
    }
    json origins = json::array();
    for (const auto& o : svc.allowed_origins()) origins.push_back(o);
    // Both values enter the script as JSON literals, so they go through script_json first.
    std::string script = render("wechat_done_script.html", {{"message", script_json(message)},
                                                            {"origins", script_json(origins)}});
    reply_html(res, page("登录成功",
                         render("message.html",
                                {{"heading", "登录成功"}, {"text", "登录成功，可以关闭此窗口"}}),
                         script));
  });

  // The phone's text messages: where a person reads the sign-in code sent by /auth/sms.
  http.Get("/sms/inbox", [&](const Request& req, Response& res) {
    std::optional<std::string> code;
    {
      auto db = svc.db().lock();
      // The value is empty when there is no code to show, and the page then says there are no
      // messages.
      code = sms_code_for(db, query_param(req, "phone"), svc.now());
    }
    if (code)
      reply_html(res, page("短信", render("sms_code.html", {{"code", *code}})));
    else
      reply_html(res, message_page("短信", "短信", "暂无短信"));
  });

  // Advertisements that earn points.
  http.Get("/ad/watch", [&](const Request& req, Response& res) {
    std::string ticket = query_param(req, "ticket");
    std::optional<std::string> kind;
    {
      auto db = svc.db().lock();
      kind = ad_ticket_kind(db, ticket);
    }
    if (!kind) return error_page(res, "二维码无效", "请在客户端重新获取二维码。", 404);
    // The amount comes from the same constant as the text after completion, so both pages name the
    // same reward.
    std::string reward =
        std::to_string(kAdRewardPoints) + (*kind == "browse" ? "个浏览点" : "个下载点");
    reply_html(res,
               page("观看广告", render("ad_watch.html", {{"reward", reward}, {"ticket", ticket}})));
  });

  http.Post("/ad/complete", kFormBody, [&](const Request& req, Response& res) {
    // Declared outside the block so that the transaction is over before the outcome is turned into
    // a page.
    AdCredit credit;
    {
      Tx db(svc.db());
      credit = credit_ad_view(db, form_field(req, "ticket"), svc.now());
      // Runs for every outcome; the switch below sorts out unknown tickets and reached caps.
      db.commit();
    }
    // Used only for the capped and credited outcomes; an unknown ticket returns before it matters.
    std::string label = credit.kind == "browse" ? "浏览点" : "下载点";
    switch (credit.outcome) {
      case AdCredit::kUnknownTicket:
        return error_page(res, "二维码无效", "请在客户端重新获取二维码。", 404);
      case AdCredit::kCapReached:
        return error_page(res, "今日次数已用完",
                          "今天通过观看广告获得" + label + "的次数已达上限（" +
                              std::to_string(kAdCreditsPerDay) + "次），请明天再来。",
                          200);
      case AdCredit::kCredited:
        break;
    }
    reply_html(res, message_page("观看完成", "观看完成",
                                 "已获得" + std::to_string(kAdRewardPoints) + "个" + label +
                                     "，回到客户端即可使用。"));
  });

  // Payment pages: the Alipay redirect page and the WeChat Pay page.
  auto pay_page = [&svc](const std::string& no, const std::string& method, Response& res) {
    std::optional<Order> order;
    // A malformed number never reaches the database; the order stays empty and ends in the same
    // 404 as an unknown one.
    if (valid_order_no(no)) {
      auto db = svc.db().lock();
      // Must precede find_order, so that the order is read after it may have lapsed. One opened
      // 1900 seconds after it was placed is over the 1800 allowed and shows the timeout note
      // instead of the button. This GET can therefore change the order.
      expire_overdue_order(db, no, svc.now());
      order = find_order(db, no);
    }
    if (!order) return error_page(res, "订单不存在", "请回到客户端重新下单。", 404);
    std::string title = method == "wechat" ? "微信支付" : "支付宝";
    std::string state;
    // The order of the tests matters: a lapsed order is also a cancelled one, so its reason is
    // tested before the general status, which would otherwise hide it behind the
    // cancelled-or-refunded note.
    if (order->is_paid())
      state = render("note.html", {{"text", "订单已支付"}});
    else if (order->cancel_reason == kOrderExpiredReason)
      state = render("note.html", {{"text", "订单已超时，无法支付"}});
    else if (order->status != kOrderPending)
      state = render("note.html", {{"text", "订单已取消或已退款，无法支付"}});
    else
      state = render("pay_form.html",
                     {{"order_no", no}, {"button_class", method == "wechat" ? "" : "secondary"}});
    reply_html(res, page(title, render("pay.html", {{"title", title},
                                                    {"order_no", no},
                                                    {"package", order->package_name},
                                                    {"amount", money(order->amount_cents)},
                                                    {"state", state}})));
  };
  // The lambda is copied, since the local one ends with register_pages while the handler lives on.
  http.Get(R"(/api/pay/redirect/([^/]+))", [pay_page](const Request& req, Response& res) {
    pay_page(req.matches[1], "alipay", res);
  });
  http.Get(R"(/pay/wechat/([^/]+))", [pay_page](const Request& req, Response& res) {
    pay_page(req.matches[1], "wechat", res);
  });

  http.Post("/pay/confirm", kFormBody, [&](const Request& req, Response& res) {
    std::string no = form_field(req, "order_no");
    if (!valid_order_no(no)) return error_page(res, "订单不存在", "请回到客户端重新下单。", 404);
    // Commits whatever the result, because pay_order can write without paying: an overdue order
    // lapses there, and that has to be stored too. The result is returned so the page is built
    // after the transaction.
    PayResult result = svc.db().transact([&](Tx& db) {
      PayResult r = pay_order(db, no, svc.now());
      db.commit();
      return r;
    });
    switch (result) {
      case PayResult::kPaid:
        return reply_html(res,
                          message_page("支付成功", "支付成功", "会员已开通，回到客户端即可使用。"));
      case PayResult::kAlreadyPaid:
        return reply_html(res,
                          message_page("订单已支付", "订单已支付", "该订单已支付，无需重复支付。"));
      case PayResult::kNotPayable:
        return error_page(res, "无法支付", "订单已取消或已退款，无法支付。", 409);
      // Happens, for instance, when the form was opened 29 minutes after ordering and sent after
      // 31.
      case PayResult::kExpired:
        return error_page(res, "订单已超时", "订单已超过支付时限，请回到客户端重新下单。", 409);
      case PayResult::kNotFound:
        break;
    }
    // Reached only for kNotFound, as the other cases return.
    error_page(res, "订单不存在", "请回到客户端重新下单。", 404);
  });
}

}  // namespace lumora::service
