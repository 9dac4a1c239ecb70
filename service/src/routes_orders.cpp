// Packages, orders and payments.
#include <charconv>
#include <cmath>
#include <regex>

#include "orders.hpp"
#include "server.hpp"
#include "users.hpp"
#include "util.hpp"

namespace lumora::service {

namespace {

// The order of these columns is relied on by package_row, which reads them by index from 0 to 9.
// Add new columns at the end, or renumber there.
const char* kPackageColumns =
    "SELECT id, name, description, category, price_cents, original_price_cents, duration, "
    "is_recommended, sort, created_at FROM packages";

// Turns a row of kPackageColumns into the public form. Prices are stored as whole cents and shown
// as a decimal amount, so 1990 becomes 19.9. A package counts as permanent by its length alone,
// from kPermanentDays upwards.
json package_row(const Stmt& s) {
  json p = {{"id", s.i64(0)},
            {"name", s.text(1)},
            {"description", s.text(2)},
            {"category", s.text(3)},
            {"price", static_cast<double>(s.i64(4)) / 100.0},
            {"duration", s.i64(6)},
            {"is_recommended", s.i64(7) != 0},
            {"is_permanent", s.i64(6) >= kPermanentDays},
            {"sort", s.i64(8)},
            {"created_at", iso_time(s.i64(9))}};
  // The key is left out when there is no original price. The update handler depends on that: it
  // tests for the key and not for a zero.
  if (!s.null(5)) p["original_price"] = static_cast<double>(s.i64(5)) / 100.0;
  return p;
}

// Appends the tail to the common SELECT and binds at most one argument. An empty arg means that
// nothing is bound, so a tail with a placeholder needs a non-empty one. Numeric ids are passed as
// decimal text.
json packages_where(Db& db, const char* sql_tail, const std::string& arg = {}) {
  std::string sql = std::string(kPackageColumns) + sql_tail;
  json list = json::array();
  Stmt s = arg.empty() ? db.query(sql.c_str()) : db.query(sql.c_str(), arg);
  while (s.step()) list.push_back(package_row(s));
  return list;
}

// A free-text reason from a body: present or empty, readable, at most 200 characters.
std::optional<std::string> read_reason(const json& body) {
  // An empty reason is accepted and returned as an empty string; an empty optional means the field
  // was malformed or too long. Callers must tell the two apart.
  auto reason = string_field(body, "reason");
  if (!reason || !valid_utf8(*reason) || utf8_length(*reason) > 200) return std::nullopt;
  return reason;
}

// The shape given to numbers at order creation: LM, the compact time and six random digits, twenty
// digits in all. Anything else is turned away before the orders table is queried.
bool valid_order_no(const std::string& no) {
  static const std::regex pattern("^LM[0-9]{20}$");
  return std::regex_match(no, pattern);
}

// An unknown user is not an administrator. Call it with the database lock held, as admin_guard
// does.
bool is_admin(Db& db, int64_t uid) {
  Stmt s = db.query("SELECT is_admin FROM users WHERE id = ?", uid);
  return s.step() && s.i64(0) != 0;
}

// Validated package fields from a body; an error text otherwise.
struct PackageInput {
  // Initial values matter, because read_package leaves a field alone when the body does not supply
  // it. On creation the category therefore falls back to "vip"; on an update the handler first
  // loads the stored values.
  std::string name, description, category = "vip";
  int64_t price_cents = 0;
  // Empty means no original price and is written as NULL, which differs from a price of zero.
  std::optional<int64_t> original_cents;
  int64_t duration = 0;
  bool recommended = false;
};

// Copies the body into in and returns an error text, or nothing on success. With partial set,
// missing fields keep what in already holds; without it, name, price and duration are required. On
// an error in may be half filled, so callers must not store it.
std::optional<std::string> read_package(const json& body, PackageInput& in, bool partial) {
  auto text = [&](const char* key, std::string& out, size_t max) -> std::optional<std::string> {
    auto v = string_field(body, key);
    if (!v) return std::string("套餐字段格式不正确");
    // Empty text counts as not given. An update can therefore replace a description but not blank
    // it.
    if (v->empty()) {
      if (!partial && std::string(key) == "name") return std::string("套餐名称不能为空");
      return std::nullopt;
    }
    if (!valid_utf8(*v) || utf8_length(*v) > max) return std::string("套餐字段过长");
    out = *v;
    return std::nullopt;
  };
  if (auto e = text("name", in.name, 50)) return e;
  if (auto e = text("description", in.description, 200)) return e;
  if (auto e = text("category", in.category, 30)) return e;
  auto money = [&](const char* key, std::optional<int64_t>& out) -> bool {
    // Absent and null both succeed and leave out untouched, so a null original_price does not
    // remove a stored one.
    if (!body.contains(key) || body[key].is_null()) return true;
    if (!body[key].is_number()) return false;
    double v = body[key].get<double>();
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // as well.
    if (!(v >= 0 && v <= 1e6)) return false;
    // Rounding is needed because decimal prices are not exact in a double: 0.29 * 100 comes out
    // just below 29, and a plain cast would store 28 cents.
    out = static_cast<int64_t>(std::llround(v * 100));
    return true;
  };
  std::optional<int64_t> price;
  if (!money("price", price) || !money("original_price", in.original_cents))
    return "价格必须是0到1000000之间的数字";
  // Tests whether a price was given, not whether it is above zero, so a free package with price 0
  // is allowed.
  if (price)
    in.price_cents = *price;
  else if (!partial)
    return "请填写套餐价格";
  if (body.contains("duration") && !body["duration"].is_null()) {
    // The order of the tests matters: get is reached only once the value is known to be an
    // integer, so 30.5 or "30" is refused and not converted.
    if (!body["duration"].is_number_integer() || body["duration"].get<int64_t>() < 1 ||
        body["duration"].get<int64_t>() > 1000000)
      return "有效天数必须是正整数";
    in.duration = body["duration"].get<int64_t>();
  } else if (!partial) {
    return "请填写有效天数";
  }
  // A value that is not a boolean, null included, counts as false and is not an error. An absent
  // key keeps the preset.
  if (body.contains("is_recommended"))
    in.recommended = body["is_recommended"].is_boolean() && body["is_recommended"].get<bool>();
  return std::nullopt;
}

}  // namespace

// Gives JSON null when the order does not exist or, if user_id is passed, belongs to someone else.
// Callers that leave user_id out must have settled ownership before. Amounts go from cents to a
// decimal, and times that have not happened are null.
json order_json(Db& db, const std::string& order_no, std::optional<int64_t> user_id) {
  Stmt s = db.query(
      "SELECT id, order_no, user_id, package_id, package_name, duration, amount_cents, "
      "payment_method, status, created_at, paid_at, cancelled_at, refunded_at, cancel_reason "
      "FROM orders WHERE order_no = ?",
      order_no);
  if (!s.step()) return nullptr;
  if (user_id && s.i64(2) != *user_id) return nullptr;
  auto when = [&](int column) { return s.null(column) ? json() : json(iso_time(s.i64(column))); };
  return {{"id", s.i64(0)},
          {"order_no", s.text(1)},
          {"user_id", s.i64(2)},
          {"package_id", s.i64(3)},
          {"package_name", s.text(4)},
          {"duration", s.i64(5)},
          {"total_amount", static_cast<double>(s.i64(6)) / 100.0},
          {"payment_method", s.text(7)},
          {"status", s.i64(8)},
          {"created_at", iso_time(s.i64(9))},
          {"paid_at", when(10)},
          {"cancelled_at", when(11)},
          {"refunded_at", when(12)},
          {"cancel_reason", s.text(13)}};
}

// Marks a pending order as paid and extends the membership, in one transaction. Calling it again
// for the same order is harmless: a paid or completed order returns kAlreadyPaid before anything
// is written, so a repeated notice does not add days twice.
PayResult pay_order(Db& db, const std::string& order_no, int64_t now) {
  Tx tx(db);
  int64_t user_id = 0, duration = 0, status = 0;
  {
    Stmt s = db.query("SELECT user_id, duration, status FROM orders WHERE order_no = ?", order_no);
    if (!s.step()) return PayResult::kNotFound;
    user_id = s.i64(0);
    duration = s.i64(1);
    status = s.i64(2);
  }
  if (status == kOrderPaid || status == kOrderCompleted) return PayResult::kAlreadyPaid;
  if (status != kOrderPending) return PayResult::kNotPayable;
  std::optional<int64_t> before;
  {
    Stmt s = db.query("SELECT vip_expire_at FROM users WHERE id = ?", user_id);
    if (s.step()) before = s.opt_i64(0);
  }
  bool was_vip = is_vip(before, now);
  // A running membership is extended from its end, a lapsed or missing one from now. With 10 days
  // left, a 30-day order ends 40 days from now; if the old one ended 5 days ago, it ends 30 days
  // from now. The min keeps the result at or below the permanent expiry.
  int64_t after = duration >= kPermanentDays
                      ? kPermanentExpiry
                      : std::min(kPermanentExpiry, (was_vip ? *before : now) + duration * 86400);
  // Paying must not shorten a membership, so an expiry that is already later than the computed one
  // stays.
  if (was_vip && *before > after) after = *before;
  // The status is tested again in the UPDATE, so one caller at most moves the order out of
  // pending. vip_before and vip_after are stored because the refund handler needs them to work out
  // what to take back.
  if (db.run("UPDATE orders SET status = ?, paid_at = ?, vip_before = ?, vip_after = ? "
             "WHERE order_no = ? AND status = ?",
             int64_t{kOrderPaid}, now, before, after, order_no, int64_t{kOrderPending}) != 1)
    return PayResult::kAlreadyPaid;
  // Today's top-up happens at the level the user had before paying.
  current_balances(db, user_id, now);
  // Comes after current_balances on purpose: with the new expiry already in place, today's top-up
  // would be made at the member level and the credit below would come on top of it.
  db.run("UPDATE users SET vip_expire_at = ? WHERE id = ?", after, user_id);
  // A new member gets the member's daily allowance at once rather than tomorrow.
  if (!was_vip) credit_points(db, user_id, kVipLevel.view_max, kVipLevel.download_max, "vip", now);
  tx.commit();
  return PayResult::kPaid;
}

void register_order_routes(Service& svc) {
  auto& http = svc.http();
  Db& db = svc.db();

  // Helpers shared by the handlers below; the handlers hold copies of them.
  auto admin_guard = [&](const Request& req, Response& res) -> bool {
    auto uid = svc.authenticate(req, res);
    if (!uid) return false;
    auto guard = db.lock();
    if (!is_admin(db, *uid)) {
      reply_error(res, 403, "无权限管理套餐");
      return false;
    }
    return true;
  };

  // Every order path below names one of the caller's orders by its number.
  auto own_order = [&](const Request& req, Response& res,
                       int64_t& uid) -> std::optional<std::string> {
    // An empty result means the reply has already been sent. A malformed number, an unknown order
    // and another user's order all get the same answer.
    auto user = svc.authenticate(req, res);
    if (!user) return std::nullopt;
    uid = *user;
    std::string no = req.matches[1];
    // This lock is released on return, so the order may change before the handler locks again.
    // Handlers that write must therefore check the status once more themselves.
    auto guard = db.lock();
    if (!valid_order_no(no) || order_json(db, no, uid).is_null()) {
      reply_error(res, 404, "订单不存在");
      return std::nullopt;
    }
    return no;
  };

  auto create_payment = [&](const std::string& no, const std::string& method,
                            const std::string& client_type, Response& res) {
    // Ownership must have been checked by own_order before this is called, as the order is read
    // here without a user. The order stays pending; payment arrives separately through pay_order.
    Tx tx(db);
    json order = order_json(db, no);
    if (order["status"] != kOrderPending) return reply_error(res, 400, "订单当前状态不能支付");
    // The order remembers the method chosen last, while each call adds its own payments row. Going
    // back and choosing another method is therefore possible as long as the order is pending.
    db.run("UPDATE orders SET payment_method = ? WHERE order_no = ?", method, no);
    db.run("INSERT INTO payments (order_no, method, client_type, created_at) VALUES (?, ?, ?, ?)",
           no, method, client_type, now_seconds());
    tx.commit();
    json payment = {{"order_no", no},
                    {"payment_method", method},
                    {"client_type", client_type},
                    {"total_amount", order["total_amount"]}};
    // Alipay gets both a page address and a QR text; WeChat gets a QR text alone.
    if (method == "alipay") {
      std::string pay_url = svc.origin() + "/api/pay/redirect/" + no;
      // Real Alipay QR payloads are long signed texts; this one still leads to the page.
      std::string qr = pay_url + "?app_id=2021000000000000&method=alipay.trade.precreate" +
                       "&charset=utf-8&sign_type=RSA2&timestamp=" + compact_time(now_seconds()) +
                       "&sign=" + random_hex(32);
      payment["payment_data"] = {{"pay_url", pay_url}, {"qr_code", qr}};
    } else {
      payment["payment_data"] = {{"qr_code", svc.origin() + "/pay/wechat/" + no}};
    }
    reply_ok(res, payment, "支付已创建");
  };

  // Packages: reading is open; changing them needs an administrator.
  http.Get("/api/packages",
           [&, admin_guard, own_order, create_payment](const Request&, Response& res) {
             auto guard = db.lock();
             json list = packages_where(db, " WHERE is_active = 1 ORDER BY sort, id");
             reply_ok(res, {{"list", list}, {"total", list.size()}});
           });
  http.Get("/api/packages/recommended", [&, admin_guard, own_order, create_payment](const Request&,
                                                                                    Response& res) {
    auto guard = db.lock();
    json list = packages_where(db, " WHERE is_active = 1 AND is_recommended = 1 ORDER BY sort, id");
    reply_ok(res, {{"list", list}, {"total", list.size()}});
  });
  http.Get("/api/packages/default",
           [&, admin_guard, own_order, create_payment](const Request&, Response& res) {
             auto guard = db.lock();
             // A recommended package comes first; if none is marked, the lowest sort value
             // decides, then the lowest id.
             json list = packages_where(
                 db, " WHERE is_active = 1 ORDER BY is_recommended DESC, sort, id LIMIT 1");
             if (list.empty()) return reply_error(res, 404, "暂无套餐");
             reply_ok(res, list[0]);
           });
  http.Get("/api/packages/stats", [&, admin_guard, own_order, create_payment](const Request&,
                                                                              Response& res) {
    auto guard = db.lock();
    // An aggregate without GROUP BY always yields one row, so the step needs no check. With no
    // active package SUM, MIN and MAX are NULL, which COALESCE turns into 0.
    Stmt s = db.prepare(
        "SELECT COUNT(*), COALESCE(SUM(is_recommended), 0), COALESCE(MIN(price_cents), 0), "
        "COALESCE(MAX(price_cents), 0) FROM packages WHERE is_active = 1");
    s.step();
    reply_ok(res, {{"total", s.i64(0)},
                   {"recommended", s.i64(1)},
                   {"min_price", static_cast<double>(s.i64(2)) / 100.0},
                   {"max_price", static_cast<double>(s.i64(3)) / 100.0}});
  });
  http.Get("/api/packages/search",
           [&, admin_guard, own_order, create_payment](const Request& req, Response& res) {
             std::string keyword = trim(query_param(req, "keyword"));
             if (!valid_utf8(keyword) || keyword.size() > 100)
               return reply_error(res, 400, "搜索词不正确");
             auto guard = db.lock();
             json list = json::array();
             // instr looks for the literal text, so % and _ in a keyword have no special meaning
             // as they would with LIKE. ?1 appears twice but is bound once.
             Stmt s = db.query(
                 (std::string(kPackageColumns) +
                  " WHERE is_active = 1 AND (instr(name, ?1) > 0 OR instr(description, ?1) > 0)"
                  " ORDER BY sort, id")
                     .c_str(),
                 keyword);
             while (s.step()) list.push_back(package_row(s));
             reply_ok(res, {{"list", list}, {"total", list.size()}});
           });
  http.Get(R"(/api/packages/category/([^/]+))",
           [&, admin_guard, own_order, create_payment](const Request& req, Response& res) {
             // The pattern demands at least one character, so packages_where always gets an
             // argument to bind here.
             std::string category = req.matches[1];
             if (!valid_utf8(category)) return reply_error(res, 400, "分类不正确");
             auto guard = db.lock();
             json list = packages_where(
                 db, " WHERE is_active = 1 AND category = ? ORDER BY sort, id", category);
             reply_ok(res, {{"list", list}, {"total", list.size()}});
           });
  http.Get(R"(/api/packages/([^/]+))",
           [&, admin_guard, own_order, create_payment](const Request& req, Response& res) {
             // Names such as "stats" or "search" also fit this pattern; their routes are
             // registered above. A segment that is not a positive number ends in the same 404 as
             // an unknown id.
             auto id = parse_positive(req.matches[1].str());
             auto guard = db.lock();
             if (!id) return reply_error(res, 404, "套餐不存在");
             json list = packages_where(db, " WHERE is_active = 1 AND id = ?", std::to_string(*id));
             if (list.empty()) return reply_error(res, 404, "套餐不存在");
             reply_ok(res, list[0]);
           });
  http.Post("/api/packages/?", [&, admin_guard, own_order, create_payment](const Request& req,
                                                                           Response& res) {
    if (!admin_guard(req, res)) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    PackageInput in;
    if (auto e = read_package(*body, in, false)) return reply_error(res, 400, *e);
    auto guard = db.lock();
    // New packages get sort 100, so they are listed after those with a lower value.
    db.run(
        "INSERT INTO packages (name, description, category, price_cents, original_price_cents, "
        "duration, is_recommended, sort, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 100, ?)",
        in.name, in.description, in.category, in.price_cents, in.original_cents, in.duration,
        in.recommended ? 1 : 0, now_seconds());
    // The lock is still held from the insert, so no other request can insert in between and change
    // last_id.
    json list = packages_where(db, " WHERE id = ?", std::to_string(db.last_id()));
    reply_ok(res, list[0], "套餐已创建");
  });
  http.Put(R"(/api/packages/([^/]+))", [&, admin_guard, own_order, create_payment](
                                           const Request& req, Response& res) {
    if (!admin_guard(req, res)) return;
    auto id = parse_positive(req.matches[1].str());
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto guard = db.lock();
    // Retired packages cannot be edited. A malformed id gives an empty array and so the same 404.
    json current = id ? packages_where(db, " WHERE is_active = 1 AND id = ?", std::to_string(*id))
                      : json::array();
    if (current.empty()) return reply_error(res, 404, "套餐不存在");
    PackageInput in;
    // The stored values are loaded first so that read_package in partial mode overwrites only what
    // the body supplies. The UPDATE below can then write all the editable columns.
    in.name = current[0]["name"];
    in.description = current[0]["description"];
    in.category = current[0]["category"];
    // The decimal form is turned back into cents, with rounding for the same reason as in
    // read_package: 29 cents is shown as 0.29, and 0.29 * 100 is slightly less than 29.
    in.price_cents = std::llround(current[0]["price"].get<double>() * 100);
    if (current[0].contains("original_price"))
      in.original_cents = std::llround(current[0]["original_price"].get<double>() * 100);
    in.duration = current[0]["duration"];
    in.recommended = current[0]["is_recommended"];
    if (auto e = read_package(*body, in, true)) return reply_error(res, 400, *e);
    db.run(
        "UPDATE packages SET name = ?, description = ?, category = ?, price_cents = ?, "
        "original_price_cents = ?, duration = ?, is_recommended = ? WHERE id = ?",
        in.name, in.description, in.category, in.price_cents, in.original_cents, in.duration,
        in.recommended ? 1 : 0, *id);
    reply_ok(res, packages_where(db, " WHERE id = ?", std::to_string(*id))[0], "套餐已更新");
  });
  http.Delete(R"(/api/packages/([^/]+))", [&, admin_guard, own_order, create_payment](
                                              const Request& req, Response& res) {
    if (!admin_guard(req, res)) return;
    // An unreadable id skips the update through the short circuit below. Deleting the same package
    // twice gives a 404 the second time, because the UPDATE matches active rows only.
    auto id = parse_positive(req.matches[1].str());
    auto guard = db.lock();
    // Orders keep referring to it, so a package is retired rather than removed.
    if (!id || db.run("UPDATE packages SET is_active = 0 WHERE id = ? AND is_active = 1", *id) != 1)
      return reply_error(res, 404, "套餐不存在");
    reply_ok(res, {{"id", *id}}, "套餐已删除");
  });

  http.Get("/api/payments/methods",
           [&, admin_guard, own_order, create_payment](const Request&, Response& res) {
             // The codes listed here are the ones order creation accepts as payment_method, so a
             // new method has to be added in both places and in create_payment.
             reply_ok(res, {{"list", json::array({{{"code", "alipay"}, {"name", "支付宝"}},
                                                  {{"code", "wechat"}, {"name", "微信支付"}}})}});
           });

  http.Post("/api/orders", [&, admin_guard, own_order, create_payment](const Request& req,
                                                                       Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto package = string_field(*body, "package_id");
    auto method = string_field(*body, "payment_method");
    if (!package || !method) return reply_error(res, 400, "订单参数不正确");
    auto package_id = parse_positive(*package);
    if (!package_id) return reply_error(res, 400, "请选择有效的套餐");
    // An order without a method defaults to Alipay; it can still be changed when the payment is
    // created.
    std::string pay = method->empty() ? "alipay" : *method;
    if (pay != "alipay" && pay != "wechat") return reply_error(res, 400, "不支持的支付方式");
    int64_t now = now_seconds();
    // The user check, the package lookup, the choice of number and the insert form one
    // transaction, so the package cannot be retired or repriced halfway.
    Tx tx(db);
    if (!user_exists(db, *uid)) return reply_error(res, 401, "用户不存在，请重新登录", 401);
    Stmt p =
        db.query("SELECT name, price_cents, duration FROM packages WHERE id = ? AND is_active = 1",
                 *package_id);
    if (!p.step()) return reply_error(res, 404, "套餐不存在或已下架");
    // Name, price and duration are copied into the order. Later edits to the package change
    // neither what this order costs nor how many days it gives.
    std::string name = p.text(0);
    int64_t price = p.i64(1), duration = p.i64(2);
    std::string order_no;
    // The random digits can repeat within one second, so numbers are drawn until an unused one
    // turns up. The insert follows in the same transaction, which keeps the number free until
    // then.
    for (;;) {
      order_no = "LM" + compact_time(now) + random_digits(6);
      if (!db.query("SELECT 1 FROM orders WHERE order_no = ?", order_no).step()) break;
    }
    db.run(
        "INSERT INTO orders (order_no, user_id, package_id, package_name, duration, "
        "amount_cents, payment_method, status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        order_no, *uid, *package_id, name, duration, price, pay, int64_t{kOrderPending}, now);
    tx.commit();
    reply_ok(res, order_json(db, order_no), "订单创建成功");
  });

  http.Get("/api/orders/user",
           [&, admin_guard, own_order, create_payment](const Request& req, Response& res) {
             auto uid = svc.authenticate(req, res);
             if (!uid) return;
             int64_t page = 1, size = 20;
             if (req.has_param("page")) {
               auto v = parse_positive(req.get_param_value("page"));
               if (!v) return reply_error(res, 400, "分页参数必须是正整数");
               page = *v;
             }
             if (req.has_param("page_size")) {
               auto v = parse_positive(req.get_param_value("page_size"));
               if (!v) return reply_error(res, 400, "分页参数必须是正整数");
               // A larger page_size is cut to 100, and the reply reports the cut value.
               size = std::min<int64_t>(*v, 100);
             }
             std::optional<int64_t> status;
             // An empty status means no filter, the same as leaving it out.
             if (req.has_param("status") && !req.get_param_value("status").empty()) {
               status = parse_positive(req.get_param_value("status"));
               if (!status) return reply_error(res, 400, "订单状态不正确");
             }
             auto guard = db.lock();
             // An unset status is bound as NULL, which makes the condition true for each row;
             // otherwise it filters. The page query repeats this condition, and the two must stay
             // alike for total to fit the list.
             Stmt c = db.query(
                 "SELECT COUNT(*) FROM orders WHERE user_id = ? AND (?2 IS NULL OR status = ?2)",
                 *uid, status);
             c.step();
             int64_t total = c.i64(0);
             json list = json::array();
             std::vector<std::string> numbers;
             {
               // The plain placeholders after ?2 take the numbers 3 and 4, so status is bound once
               // although it is used twice. The id breaks ties between orders created in the same
               // second and keeps pages stable.
               Stmt s = db.query(
                   "SELECT order_no FROM orders WHERE user_id = ? AND (?2 IS NULL OR status = ?2) "
                   "ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?",
                   *uid, status, size, (page - 1) * size);
               while (s.step()) numbers.push_back(s.text(0));
             }
             // The numbers are collected first and their statement closed, then order_json runs a
             // query for each. The page limit keeps that to at most 100 queries.
             for (auto& no : numbers) list.push_back(order_json(db, no));
             reply_ok(res, {{"list", list}, {"total", total}, {"page", page}, {"page_size", size}});
           });

  http.Get("/api/orders/stats", [&, admin_guard, own_order, create_payment](const Request& req,
                                                                            Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto guard = db.lock();
    // A comparison yields 1 or 0, so summing it counts the matching rows. Statuses 2 and 3 both
    // count as paid and also make up the paid amount. The values are written out in the SQL, so a
    // change to the status numbers must be repeated here.
    Stmt s = db.query(
        "SELECT COUNT(*), COALESCE(SUM(status = 1), 0), COALESCE(SUM(status IN (2, 3)), 0), "
        "COALESCE(SUM(status = 4), 0), COALESCE(SUM(status = 5), 0), "
        "COALESCE(SUM(CASE WHEN status IN (2, 3) THEN amount_cents ELSE 0 END), 0) "
        "FROM orders WHERE user_id = ?",
        *uid);
    s.step();
    reply_ok(res, {{"total", s.i64(0)},
                   {"pending", s.i64(1)},
                   {"paid", s.i64(2)},
                   {"refunded", s.i64(3)},
                   {"cancelled", s.i64(4)},
                   {"total_paid_amount", static_cast<double>(s.i64(5)) / 100.0}});
  });

  http.Get(R"(/api/orders/([^/]+))",
           [&, admin_guard, own_order, create_payment](const Request& req, Response& res) {
             int64_t uid = 0;
             auto no = own_order(req, res, uid);
             if (!no) return;
             auto guard = db.lock();
             reply_ok(res, order_json(db, *no, uid));
           });

  http.Post(R"(/api/orders/([^/]+)/payment)",
            [&, admin_guard, own_order, create_payment](const Request& req, Response& res) {
              int64_t uid = 0;
              auto no = own_order(req, res, uid);
              if (!no) return;
              auto body = body_object(req);
              if (!body) return reply_error(res, 400, "请求数据格式错误");
              auto client = string_field(*body, "client_type");
              std::string client_type = client && !client->empty() ? *client : "web";
              if (client_type != "web" && client_type != "scan")
                return reply_error(res, 400, "客户端类型不正确");
              // The block ends the lock before create_payment opens its own transaction. The
              // method is the one stored with the order, as this route takes none from the body.
              std::string method;
              {
                auto guard = db.lock();
                method = order_json(db, *no)["payment_method"];
              }
              create_payment(*no, method, client_type, res);
            });

  // Registers one route for each method. The name is captured as a copy, because a reference to
  // the loop variable would dangle once the loop is over and requests arrive.
  for (const char* method : {"alipay", "wechat"}) {
    http.Post(std::string(R"(/api/payments/)") + method + R"(/([^/]+))",
              [&, own_order, create_payment, method = std::string(method)](const Request& req,
                                                                           Response& res) {
                int64_t uid = 0;
                auto no = own_order(req, res, uid);
                if (!no) return;
                // The method in the path replaces the one chosen at order creation. Alipay
                // payments are recorded as "scan" and WeChat ones as "web".
                create_payment(*no, method, method == "alipay" ? "scan" : "web", res);
              });
  }

  http.Post(R"(/api/orders/([^/]+)/cancel)", [&, admin_guard, own_order, create_payment](
                                                 const Request& req, Response& res) {
    int64_t uid = 0;
    auto no = own_order(req, res, uid);
    if (!no) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto reason = read_reason(*body);
    if (!reason) return reply_error(res, 400, "取消原因不正确");
    auto guard = db.lock();
    // The status test is part of the UPDATE, so a payment that arrived after own_order looked is
    // respected: no row matches and the cancellation is refused.
    if (db.run("UPDATE orders SET status = ?, cancelled_at = ?, cancel_reason = ? "
               "WHERE order_no = ? AND status = ?",
               int64_t{kOrderCancelled}, now_seconds(), *reason, *no, int64_t{kOrderPending}) != 1)
      return reply_error(res, 400, "只有待支付的订单可以取消");
    reply_ok(res, order_json(db, *no), "订单已取消");
  });

  // The client cannot declare an order paid; this reports whether the payment arrived.
  http.Post(R"(/api/orders/([^/]+)/confirm)",
            [&, admin_guard, own_order, create_payment](const Request& req, Response& res) {
              int64_t uid = 0;
              auto no = own_order(req, res, uid);
              if (!no) return;
              auto guard = db.lock();
              json order = order_json(db, *no);
              // Completed orders count as paid too, as they do in pay_order and in the
              // payment-status route.
              if (order["status"] != kOrderPaid && order["status"] != kOrderCompleted)
                return reply_error(res, 400, "订单尚未支付");
              reply_ok(res, order, "支付已确认");
            });

  http.Get(R"(/api/orders/([^/]+)/payment-status)",
           [&, admin_guard, own_order, create_payment](const Request& req, Response& res) {
             int64_t uid = 0;
             auto no = own_order(req, res, uid);
             if (!no) return;
             auto guard = db.lock();
             json order = order_json(db, *no);
             // A pending order is a normal answer here, with paid false, whereas the confirm route
             // answers it with an error. That makes this route the one suited to polling.
             bool paid = order["status"] == kOrderPaid || order["status"] == kOrderCompleted;
             reply_ok(res, {{"order_no", *no},
                            {"status", order["status"]},
                            {"paid", paid},
                            {"paid_at", order["paid_at"]}});
           });

  // Refunds are granted at once and take back the membership the order gave.
  http.Post(R"(/api/orders/([^/]+)/refund)", [&, admin_guard, own_order, create_payment](
                                                 const Request& req, Response& res) {
    int64_t uid = 0;
    auto no = own_order(req, res, uid);
    if (!no) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto reason = read_reason(*body);
    if (!reason) return reply_error(res, 400, "退款原因不正确");
    int64_t now = now_seconds();
    // The status check and both updates share a transaction, so two refund requests for one order
    // cannot both take days away.
    Tx tx(db);
    Stmt s = db.query(
        "SELECT status, duration, vip_before, vip_after FROM orders WHERE order_no = ?", *no);
    s.step();
    // Read afresh inside the transaction. An order already refunded stops here, and so does a
    // completed one.
    if (s.i64(0) != kOrderPaid) return reply_error(res, 400, "只有已支付的订单可以退款");
    int64_t duration = s.i64(1);
    auto before = s.opt_i64(2);
    int64_t after = s.opt_i64(3).value_or(now);
    Stmt u = db.query("SELECT vip_expire_at FROM users WHERE id = ?", uid);
    u.step();
    auto current = u.opt_i64(0);
    std::optional<int64_t> rolled;
    // The order was the last change and extended a running membership, so the earlier expiry is
    // restored. Example: 10 days left became 40, and a refund on the same day goes back to 10.
    if (current && *current == after && before && duration < kPermanentDays)
      rolled = std::max(*before, now);
    else if (current && duration < kPermanentDays)
      rolled = *current - duration * 86400;
    else
      rolled = before;
    // An expiry that is not in the future is stored as NULL, so the user counts as having no
    // membership rather than a lapsed one.
    if (rolled && *rolled <= now) rolled.reset();
    db.run("UPDATE users SET vip_expire_at = ? WHERE id = ?", rolled, uid);
    db.run("UPDATE orders SET status = ?, refunded_at = ?, refund_reason = ? WHERE order_no = ?",
           int64_t{kOrderRefunded}, now, *reason, *no);
    tx.commit();
    reply_ok(res, order_json(db, *no), "退款成功");
  });

  http.Get(R"(/api/orders/([^/]+)/refund-status)",
           [&, admin_guard, own_order, create_payment](const Request& req, Response& res) {
             int64_t uid = 0;
             auto no = own_order(req, res, uid);
             if (!no) return;
             auto guard = db.lock();
             // Reads the order without changing it. refunded_at stays null until a refund has been
             // made, so the reply has the same shape in both cases.
             json order = order_json(db, *no);
             reply_ok(res, {{"order_no", *no},
                            {"status", order["status"]},
                            {"refunded", order["status"] == kOrderRefunded},
                            {"refunded_at", order["refunded_at"]}});
           });
}

}  // namespace lumora::service
