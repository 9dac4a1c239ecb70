/*
 * Takes an order from creation through payment to cancellation or refund, and reports its state
 * along the way. Handlers for a single order first go through `own_order`, which checks the
 * caller, the number and the ownership and lets an overdue order expire; they then take the
 * database again for their own work. Both payment routes end in `create_payment`, which starts the
 * payment and returns the link or QR text to open. Clients cannot report a payment as made: the
 * confirm and status handlers only tell what the stored order says.
 */
#include "routes/orders.hpp"

#include "app/envelope.hpp"
#include "app/records.hpp"
#include "app/server.hpp"
#include "common/util.hpp"
#include "store/orders.hpp"
#include "store/packages.hpp"
#include "store/users.hpp"

namespace lumora::service {

namespace {

// A free-text reason from a body: present or empty, readable, at most 200 characters.
std::optional<std::string> read_reason(const json& body) {
  auto reason = string_field(body, "reason");
  // The length is counted in characters after the encoding check, so 200 Chinese characters pass
  // although they take 600 bytes.
  if (!reason || !valid_utf8(*reason) || utf8_length(*reason) > 200) return std::nullopt;
  return reason;
}

}  // namespace

void register_order_routes(Service& svc) {
  // The helper lambdas below are locals of this function, so the handlers, which run later,
  // capture them by copy.
  auto& http = svc.http();

  // Every order path below names one of the caller's orders by its number.
  auto own_order = [&svc](const Request& req, Response& res) -> std::optional<std::string> {
    // An empty result means the error reply has already been written, so the caller must return
    // without touching `res`.
    auto uid = svc.authenticate(req, res);
    if (!uid) return std::nullopt;
    std::string no = req.matches[1];
    auto db = svc.db().lock();
    auto order = valid_order_no(no) ? find_order(db, no) : std::nullopt;
    // Another user's order gets the same 404 as a missing one, so the reply does not reveal that
    // the number exists.
    if (!order || order->user_id != *uid) {
      reply_error(res, 404, "订单不存在");
      return std::nullopt;
    }
    // Done before the number is handed back, so that the handlers decide on an order whose overdue
    // state is up to date. The lock ends with this function, which is why each handler locks again
    // and rereads the order.
    expire_overdue_order(db, no, svc.now());
    return no;
  };

  auto create_payment = [&svc](const std::string& no, const std::string& method,
                               const std::string& client_type, Response& res) {
    int64_t now = svc.now();
    Tx db(svc.db());
    // `start_payment` decides whether the order's state allows a payment; on refusal the handler
    // leaves without committing.
    if (!start_payment(db, no, method, client_type, now))
      return reply_error(res, 400, "订单当前状态不能支付");
    db.commit();
    json payment = {{"order_no", no},
                    {"payment_method", method},
                    {"client_type", client_type},
                    {"total_amount", yuan(find_order(db, no)->amount_cents)}};
    // The two methods differ in shape: Alipay gets both a `pay_url` and a `qr_code`, WeChat a
    // `qr_code` alone. The Alipay QR text is the same link with a query added, so both lead to the
    // same path.
    if (method == "alipay") {
      std::string pay_url = svc.origin() + "/api/pay/redirect/" + no;
      // Real Alipay QR payloads are long signed texts; this one still leads to the page.
      std::string qr = pay_url + "?app_id=2021000000000000&method=alipay.trade.precreate" +
                       "&charset=utf-8&sign_type=RSA2&timestamp=" + compact_time(now) +
                       "&sign=" + random_hex(32);
      payment["payment_data"] = {{"pay_url", pay_url}, {"qr_code", qr}};
    } else {
      payment["payment_data"] = {{"qr_code", svc.origin() + "/pay/wechat/" + no}};
    }
    reply_ok(res, payment, "支付已创建");
  };

  http.Get("/api/payments/methods", [](const Request&, Response& res) {
    reply_ok(res, {{"list", json::array({{{"code", "alipay"}, {"name", "支付宝"}},
                                         {{"code", "wechat"}, {"name", "微信支付"}}})}});
  });

  http.Post("/api/orders", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto package = string_field(*body, "package_id");
    auto method = string_field(*body, "payment_method");
    if (!package || !method) return reply_error(res, 400, "订单参数不正确");
    auto package_id = parse_positive(*package);
    if (!package_id) return reply_error(res, 400, "请选择有效的套餐");
    // An empty method means Alipay. The check after it keeps other names out of the stored order,
    // whose method the payment route later reuses.
    std::string pay = method->empty() ? "alipay" : *method;
    if (pay != "alipay" && pay != "wechat") return reply_error(res, 400, "不支持的支付方式");
    Tx db(svc.db());
    auto chosen = active_package(db, *package_id);
    if (!chosen) return reply_error(res, 404, "套餐不存在或已下架");
    // The package is looked up and the order created in one transaction, so both steps work on the
    // same state of the package.
    std::string order_no = create_order(db, *uid, *chosen, pay, svc.now());
    db.commit();
    reply_ok(res, order_json(*find_order(db, order_no)), "订单创建成功");
  });

  http.Get("/api/orders/user", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    // Without parameters the caller gets page 1 with 20 orders. A value that does not parse is
    // refused, not replaced by these defaults.
    int64_t page = 1, size = 20;
    if (req.has_param("page")) {
      auto v = parse_positive(req.get_param_value("page"));
      if (!v) return reply_error(res, 400, "分页参数必须是正整数");
      page = *v;
    }
    if (req.has_param("page_size")) {
      auto v = parse_positive(req.get_param_value("page_size"));
      if (!v) return reply_error(res, 400, "分页参数必须是正整数");
      // Too large a size is lowered, not refused: 500 becomes 100, and the reply reports 100 as
      // `page_size`.
      size = std::min<int64_t>(*v, 100);
    }
    // Left unset when the parameter is missing or empty, which asks for orders without a status
    // filter.
    std::optional<int64_t> status;
    if (req.has_param("status") && !req.get_param_value("status").empty()) {
      status = parse_positive(req.get_param_value("status"));
      if (!status) return reply_error(res, 400, "订单状态不正确");
    }
    auto db = svc.db().lock();
    OrderPage found = user_orders(db, *uid, status, page, size, svc.now());
    json list = json::array();
    for (const Order& o : found.orders) list.push_back(order_json(o));
    reply_ok(res, {{"list", list}, {"total", found.total}, {"page", page}, {"page_size", size}});
  });

  http.Get("/api/orders/stats", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto db = svc.db().lock();
    OrderStats s = order_stats(db, *uid, svc.now());
    reply_ok(res, {{"total", s.total},
                   {"pending", s.pending},
                   {"paid", s.paid},
                   {"refunded", s.refunded},
                   {"cancelled", s.cancelled},
                   {"total_paid_amount", yuan(s.paid_cents)}});
  });

  // This pattern also fits `/api/orders/user` and `/api/orders/stats`, which are registered ahead
  // of it; keep fixed paths first when adding more.
  http.Get(R"(/api/orders/([^/]+))", [&, own_order](const Request& req, Response& res) {
    auto no = own_order(req, res);
    if (!no) return;
    auto db = svc.db().lock();
    // The dereference relies on an order's row still being there after `own_order` has found it
    // and let go of the lock.
    reply_ok(res, order_json(*find_order(db, *no)));
  });

  http.Post(R"(/api/orders/([^/]+)/payment)",
            [&, own_order, create_payment](const Request& req, Response& res) {
              auto no = own_order(req, res);
              if (!no) return;
              auto body = body_object(req);
              if (!body) return reply_error(res, 400, "请求数据格式错误");
              auto client = string_field(*body, "client_type");
              // A `client_type` that is empty or not readable as text falls back to `web`; only a
              // readable, unknown name is refused below.
              std::string client_type = client && !client->empty() ? *client : "web";
              if (client_type != "web" && client_type != "scan")
                return reply_error(res, 400, "客户端类型不正确");
              std::string method;
              {
                // The inner block gives the lock back before `create_payment` opens its own
                // transaction on the same database.
                auto db = svc.db().lock();
                method = find_order(db, *no)->payment_method;
              }
              create_payment(*no, method, client_type, res);
            });

  for (const char* method : {"alipay", "wechat"}) {
    // The method comes from the path here and may differ from the one chosen when the order was
    // created. It is copied into a string owned by the handler.
    http.Post(std::string(R"(/api/payments/)") + method + R"(/([^/]+))", kNoBody,
              [own_order, create_payment, method = std::string(method)](const Request& req,
                                                                        Response& res) {
                auto no = own_order(req, res);
                if (!no) return;
                // These routes take no body, so the client type is fixed by the method: `scan` for
                // Alipay and `web` for WeChat.
                create_payment(*no, method, method == "alipay" ? "scan" : "web", res);
              });
  }

  http.Post(R"(/api/orders/([^/]+)/cancel)", [&, own_order](const Request& req, Response& res) {
    auto no = own_order(req, res);
    if (!no) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto reason = read_reason(*body);
    if (!reason) return reply_error(res, 400, "取消原因不正确");
    auto db = svc.db().lock();
    // The state check and the change are one call under the lock, so its result alone tells
    // whether the order was cancelled.
    if (!cancel_order(db, *no, *reason, svc.now()))
      return reply_error(res, 400, "只有待支付的订单可以取消");
    reply_ok(res, order_json(*find_order(db, *no)), "订单已取消");
  });

  // The client cannot declare an order paid; this reports whether the payment arrived.
  http.Post(R"(/api/orders/([^/]+)/confirm)", kNoBody,
            [&, own_order](const Request& req, Response& res) {
              auto no = own_order(req, res);
              if (!no) return;
              auto db = svc.db().lock();
              auto order = find_order(db, *no);
              if (!order->is_paid()) return reply_error(res, 400, "订单尚未支付");
              reply_ok(res, order_json(*order), "支付已确认");
            });

  http.Get(R"(/api/orders/([^/]+)/payment-status)",
           [&, own_order](const Request& req, Response& res) {
             auto no = own_order(req, res);
             if (!no) return;
             auto db = svc.db().lock();
             Order found = *find_order(db, *no);
             // The status and time are taken from `order_json`, so they have the same form here as
             // in the full order.
             json order = order_json(found);
             reply_ok(res, {{"order_no", *no},
                            {"status", order["status"]},
                            {"paid", found.is_paid()},
                            {"paid_at", order["paid_at"]}});
           });

  http.Post(R"(/api/orders/([^/]+)/refund)", [&, own_order](const Request& req, Response& res) {
    auto no = own_order(req, res);
    if (!no) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto reason = read_reason(*body);
    if (!reason) return reply_error(res, 400, "退款原因不正确");
    // Only a completed refund is committed; with any other result the transaction is left without
    // a commit.
    RefundResult result = svc.db().transact([&](Tx& db) {
      RefundResult r = refund_order(db, *no, *reason, svc.now());
      if (r == RefundResult::kRefunded) db.commit();
      return r;
    });
    // Spent points get their own message because the order may well be paid; the remaining
    // failures share the one below.
    if (result == RefundResult::kPointsUsed)
      return reply_error(res, 400, "该订单开通时赠送的点数已被使用，无法自助退款");
    if (result != RefundResult::kRefunded) return reply_error(res, 400, "只有已支付的订单可以退款");
    // Taken only after the transaction has ended, to read the order as it now stands.
    auto db = svc.db().lock();
    reply_ok(res, order_json(*find_order(db, *no)), "退款成功");
  });

  http.Get(R"(/api/orders/([^/]+)/refund-status)",
           [&, own_order](const Request& req, Response& res) {
             auto no = own_order(req, res);
             if (!no) return;
             auto db = svc.db().lock();
             Order found = *find_order(db, *no);
             json order = order_json(found);
             reply_ok(res, {{"order_no", *no},
                            {"status", order["status"]},
                            {"refunded", found.status == kOrderRefunded},
                            {"refunded_at", order["refunded_at"]}});
           });
}

}  // namespace lumora::service
