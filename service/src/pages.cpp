// Simulated outside pages: the WeChat sign-in phone, the advertisement that earns
// points, the payment pages, and the public website and customer-service pages.
#include <cstdio>
#include <regex>

#include "invite.hpp"
#include "orders.hpp"
#include "qr.hpp"
#include "server.hpp"
#include "users.hpp"
#include "util.hpp"

namespace lumora::service {

namespace {

// The PNG travels inside the page as a data URL, so no separate image route is needed.
std::string qr_img(const std::string& text) {
  return "<img class=\"qr\" alt=\"二维码\" src=\"data:image/png;base64," + base64(qr_png(text, 6)) +
         "\">";
}

// The value may come from a request and is escaped; the name goes in as it is, so pass only fixed
// names.
std::string hidden(const std::string& name, const std::string& value) {
  return "<input type=\"hidden\" name=\"" + name + "\" value=\"" + html_escape(value) + "\">";
}

// JSON for an inline script: "<" never appears, so the text cannot close the script.
std::string script_json(const json& value) {
  // With the replace handler, invalid UTF-8 becomes the replacement character; the default handler
  // would throw from dump().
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

// Integer division and remainder avoid rounding: 1990 cents give "19.90", 5 cents give "0.05".
// Expects an amount of zero or more.
std::string money(int64_t cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(cents / 100),
                static_cast<long long>(cents % 100));
  return buf;
}

// Heading and paragraph are escaped here, so callers hand over plain text, not markup.
void error_page(Response& res, const std::string& title, const std::string& text,
                int status = 400) {
  reply_html(
      res, html_page(title, "<h1>" + html_escape(title) + "</h1><p>" + html_escape(text) + "</p>"),
      status);
}

}  // namespace

// The handlers run long after this function returns and refer to the service and its database, so
// both must outlive the HTTP server. The pages keep no state of their own between requests: the
// state, ticket or order number travels in the URL or a hidden field, and each handler looks it up
// again.
void register_pages(Service& svc) {
  auto& http = svc.http();
  Db& db = svc.db();

  http.Get("/", [&](const Request&, Response& res) {
    reply_html(res, html_page("Lumora 青简 - 初中全科题库",
                              "<h1>Lumora 青简</h1><p>初中全科同步练习，名校试卷免费下载。</p>"
                              "<p>下载桌面客户端，注册时填写好友邀请码可获赠下载券。</p>"
                              "<p class=\"muted\">客服：<a href=\"/kefu\">在线客服</a></p>"));
  });

  http.Get("/kefu", [&](const Request&, Response& res) {
    reply_html(res, html_page("在线客服",
                              "<h1>在线客服</h1><p>您好，欢迎咨询 Lumora 青简。</p>"
                              "<p>服务时间：每天 9:00-21:00</p>"
                              "<p class=\"muted\">请描述您遇到的问题，客服会尽快回复。</p>"));
  });

  // WeChat sign-in, as the phone sees it.
  http.Get("/wechat/connect", [&](const Request& req, Response& res) {
    std::string state = query_param(req, "state");
    std::string status;
    {
      // The inner block ends the statement and the lock before the page and its QR image are
      // built.
      auto guard = db.lock();
      Stmt s = db.query("SELECT status, expires_at FROM wechat_sessions WHERE state = ?", state);
      // The status stays empty when no session matches. A session counts as expired from the very
      // second in expires_at.
      if (s.step()) status = now_seconds() >= s.i64(1) ? "expired" : s.text(0);
    }
    if (status.empty() || status == "expired")
      return error_page(res, "二维码已过期", "请回到客户端重新获取登录二维码。", 410);
    // Expiry was tested first, so a confirmed session past its time shows the expired page, not
    // this one.
    if (status == "confirmed")
      return reply_html(res,
                        html_page("微信登录", "<h1>已登录</h1><p>登录成功，可以关闭此窗口</p>"));
    // The QR code leads back to this same page with the same state, so the phone that scans it
    // continues this session.
    std::string page_url = svc.origin() + "/wechat/connect?state=" + state;
    std::string tip = status == "scanned" ? "已扫码，请在下方确认登录" : "请使用微信扫描二维码登录";
    // Two separate forms carry the same state: one marks the session scanned, the other confirms
    // it with an identity. The identity field is filled with a new random value on each load;
    // overwrite it to sign in under a particular one.
    std::string body =
        "<h1>微信登录</h1>" + qr_img(page_url) + "<p>" + tip +
        "</p><p class=\"muted\">Lumora 青简 申请使用您的微信身份登录</p>"
        "<form method=\"post\" action=\"/wechat/connect/scan\">" +
        hidden("state", state) +
        "<button type=\"submit\" class=\"secondary\">模拟扫码</button></form>"
        "<form method=\"post\" action=\"/wechat/connect/confirm\">" +
        hidden("state", state) +
        "<label for=\"openid\">微信身份</label><input id=\"openid\" name=\"openid\" value=\"wx_" +
        random_hex(8) +
        "\"><label for=\"nickname\">昵称（可选）</label>"
        "<input id=\"nickname\" name=\"nickname\" maxlength=\"20\">"
        "<button type=\"submit\">确认登录</button></form>";
    reply_html(res, html_page("微信登录", body));
  });

  http.Post("/wechat/connect/scan", [&](const Request& req, Response& res) {
    std::string state = form_field(req, "state");
    // The result holds the message to show when the scan is refused and is empty on success.
    if (auto error = wechat_scan(db, state)) return error_page(res, "无法扫码", *error, 410);
    // Status 303 makes the browser fetch the page with GET, so a reload does not send the scan
    // again. The state comes from the form and is encoded before it goes into the URL.
    res.set_redirect("/wechat/connect?state=" + percent_encode(state), 303);
  });

  http.Post("/wechat/connect/confirm", [&](const Request& req, Response& res) {
    std::string state = form_field(req, "state");
    std::string openid = trim(form_field(req, "openid"));
    std::string nickname = trim(form_field(req, "nickname"));
    int64_t user_id = 0;
    bool is_new = false;
    // user_id is filled in by this call, so it must not be used before the error test has passed.
    if (auto error = wechat_confirm(db, state, openid, nickname, user_id, is_new))
      return error_page(res, "登录失败", *error);
    json user;
    {
      // Taken only for reading the user record; the confirmation above ran without this lock held.
      auto guard = db.lock();
      user = user_json(db, user_id, svc.origin());
    }
    // The sign-in code and state ride along for clients that finish through /auth/wechat/login.
    json message = {{"type", "WECHAT_LOGIN_SUCCESS"},
                    {"token", svc.issue_token(user_id)},
                    {"user", user},
                    {"code", wechat_login_code(db, state)},
                    {"state", state}};
    // postMessage takes one target origin per call, so the script tries each in turn, and the
    // browser drops those that do not match the opener. The try block keeps one malformed origin
    // from stopping the rest. Without an opener nothing is sent, and the window still tries to
    // close after 1.5 seconds.
    json origins = json::array();
    for (const auto& o : svc.allowed_origins()) origins.push_back(o);
    // Delivered to the app origins only, never to "*".
    std::string script = "(function(){var m=" + script_json(message) +
                         ";var o=" + script_json(origins) +
                         ";if(window.opener){o.forEach(function(t){try{window.opener."
                         "postMessage(m,t);}catch(e){}});}"
                         // The phone's part is done: the sign-in window closes itself.
                         "setTimeout(function(){window.close();},1500);})();";
    reply_html(res,
               html_page("登录成功", "<h1>登录成功</h1><p>登录成功，可以关闭此窗口</p>", script));
  });

  // The phone's text messages: where a person reads the sign-in code sent by /auth/sms.
  http.Get("/sms/inbox", [&](const Request& req, Response& res) {
    std::string phone = query_param(req, "phone");
    std::string body = "<h1>短信</h1>";
    {
      auto guard = db.lock();
      Stmt s = db.query("SELECT code, expires_at FROM sms_codes WHERE phone = ?", phone);
      // step() has to come first, since the columns can be read only when it found a row. An
      // unknown phone and an expired code both end in the "no messages" text.
      if (s.step() && now_seconds() < s.i64(1))
        body += "<p>【Lumora 青简】您的验证码是 <b class=\"code\">" + html_escape(s.text(0)) +
                "</b>，5分钟内有效。</p>";
      else
        body += "<p>暂无短信</p>";
    }
    reply_html(res, html_page("短信", body));
  });

  // Advertisements that earn points.
  http.Get("/ad/watch", [&](const Request& req, Response& res) {
    std::string ticket = query_param(req, "ticket");
    std::string kind;
    {
      auto guard = db.lock();
      Stmt s = db.query("SELECT kind FROM ad_tickets WHERE ticket = ?", ticket);
      // An empty kind afterwards means that no ticket matched.
      if (s.step()) kind = s.text(0);
    }
    if (kind.empty()) return error_page(res, "二维码无效", "请在客户端重新获取二维码。", 404);
    // This page only announces the reward; the points are credited by the POST to /ad/complete.
    std::string reward = kind == "browse" ? "1个浏览点" : "1个下载点";
    reply_html(
        res,
        html_page("观看广告",
                  "<h1>观看广告领点数</h1><div class=\"ad\">墨川学堂 · 名师精讲课程限时免费</div>"
                  "<p>看完广告即可获得" +
                      reward + "</p><form method=\"post\" action=\"/ad/complete\">" +
                      hidden("ticket", ticket) +
                      "<button type=\"submit\">完成观看</button></form>"));
  });

  http.Post("/ad/complete", [&](const Request& req, Response& res) {
    std::string ticket = form_field(req, "ticket");
    // Read once, so the day that is counted and the time of the credit belong to the same moment.
    int64_t now = now_seconds();
    int64_t day = shanghai_day(now);
    // The ticket lookup, the day's count and the credit share one transaction, so the counter and
    // the points are stored together. The early returns below leave before commit().
    Tx tx(db);
    int64_t uid = 0;
    std::string kind;
    {
      // The inner block finishes this read statement before the transaction starts writing.
      Stmt s = db.query("SELECT user_id, kind FROM ad_tickets WHERE ticket = ?", ticket);
      if (!s.step()) return error_page(res, "二维码无效", "请在客户端重新获取二维码。", 404);
      uid = s.i64(0);
      kind = s.text(1);
    }
    std::string label = kind == "browse" ? "浏览点" : "下载点";
    int64_t count = 0;
    {
      // No row yet for this user, kind and day means nothing was earned, and count stays 0.
      Stmt s = db.query("SELECT count FROM ad_credits WHERE user_id = ? AND kind = ? AND day = ?",
                        uid, kind, day);
      if (s.step()) count = s.i64(0);
    }
    // A count one below the cap still passes and is raised to the cap; the next attempt stops
    // here. It is an expected outcome rather than a failed request, hence status 200.
    if (count >= kAdCreditsPerDay)
      return error_page(res, "今日次数已用完",
                        "今天通过观看广告获得" + label + "的次数已达上限（" +
                            std::to_string(kAdCreditsPerDay) + "次），请明天再来。",
                        200);
    // The day's first view inserts a row with 1; later ones hit the conflict and add 1. This needs
    // a unique key over exactly user_id, kind and day. A new day starts a new row, so no counter
    // has to be reset.
    db.run(
        "INSERT INTO ad_credits (user_id, kind, day, count) VALUES (?, ?, ?, 1) "
        "ON CONFLICT(user_id, kind, day) DO UPDATE SET count = count + 1",
        uid, kind, day);
    // "browse" passes 1 and 0, "download" passes 0 and 1.
    credit_points(db, uid, kind == "browse" ? 1 : 0, kind == "download" ? 1 : 0, "ad", now);
    // Committed before the reply, so the page reports only points that are stored.
    tx.commit();
    reply_html(res, html_page("观看完成", "<h1>观看完成</h1><p>已获得1个" + label +
                                              "，回到客户端即可使用。</p>"));
  });

  // Payment pages: the Alipay redirect page and the WeChat Pay page.
  auto pay_page = [&](const std::string& no, const std::string& method, Response& res) {
    // "LM" and exactly 20 digits. Any other text skips the database, leaves the order null and
    // gets the same 404 as an unknown number.
    static const std::regex pattern("^LM[0-9]{20}$");
    json order;
    int64_t cents = 0;
    if (std::regex_match(no, pattern)) {
      auto guard = db.lock();
      // order_json expects the lock to be held. The amount is read under the same lock, so both
      // describe the same state of the order.
      order = order_json(db, no);
      Stmt s = db.query("SELECT amount_cents FROM orders WHERE order_no = ?", no);
      if (s.step()) cents = s.i64(0);
    }
    if (order.is_null()) return error_page(res, "订单不存在", "请回到客户端重新下单。", 404);
    std::string title = method == "wechat" ? "微信支付" : "支付宝";
    std::string body = "<h1>" + title + "</h1><p>订单号：" + html_escape(no) + "</p><p>套餐：" +
                       html_escape(order["package_name"].get<std::string>()) +
                       "</p><p class=\"amount\">¥" + money(cents) + "</p>";
    // Only a pending order gets the button. Paid and completed ones (2 and 3) show that they are
    // paid; refunded and cancelled ones (4 and 5) cannot be paid.
    int64_t status = order["status"];
    if (status == kOrderPaid || status == kOrderCompleted)
      body += "<p>订单已支付</p>";
    else if (status != kOrderPending)
      body += "<p>订单已取消或已退款，无法支付</p>";
    else
      body += "<form method=\"post\" action=\"/pay/confirm\">" + hidden("order_no", no) +
              "<button type=\"submit\"" + (method == "wechat" ? "" : " class=\"secondary\"") +
              ">确认支付</button></form>";
    reply_html(res, html_page(title, body));
  };
  // pay_page is copied into the handler because the local lambda is gone once register_pages
  // returns; a reference to it would dangle at the first request.
  http.Get(R"(/api/pay/redirect/([^/]+))", [&, pay_page](const Request& req, Response& res) {
    pay_page(req.matches[1], "alipay", res);
  });
  http.Get(R"(/pay/wechat/([^/]+))", [&, pay_page](const Request& req, Response& res) {
    pay_page(req.matches[1], "wechat", res);
  });

  // The number is checked again here, since a POST can arrive without the payment page ever having
  // been opened.
  http.Post("/pay/confirm", [&](const Request& req, Response& res) {
    std::string no = form_field(req, "order_no");
    static const std::regex pattern("^LM[0-9]{20}$");
    if (!std::regex_match(no, pattern))
      return error_page(res, "订单不存在", "请回到客户端重新下单。", 404);
    // The order may have changed since the form was shown, so the answer follows what pay_order
    // finds now. Pressing the button twice pays once: the second request gets kAlreadyPaid.
    switch (pay_order(db, no, now_seconds())) {
      case PayResult::kPaid:
        return reply_html(
            res, html_page("支付成功", "<h1>支付成功</h1><p>会员已开通，回到客户端即可使用。</p>"));
      case PayResult::kAlreadyPaid:
        return reply_html(
            res, html_page("订单已支付", "<h1>订单已支付</h1><p>该订单已支付，无需重复支付。</p>"));
      case PayResult::kNotPayable:
        return error_page(res, "无法支付", "订单已取消或已退款，无法支付。", 409);
      case PayResult::kNotFound:
        break;
    }
    error_page(res, "订单不存在", "请回到客户端重新下单。", 404);
  });
}

}  // namespace lumora::service
