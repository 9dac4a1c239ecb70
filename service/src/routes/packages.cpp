/*
 * Offers the packages for sale to everyone and lets administrators create, change and retire them.
 * Write requests pass `admin_guard` first, and the body of a create or update then goes through
 * `read_package`, which checks the fields and converts prices to whole cents. A create starts from
 * empty fields and must supply the required ones, while an update starts from the stored package
 * and overwrites just what was sent. On an error the half-filled fields are dropped and nothing is
 * saved.
 */
#include "routes/packages.hpp"

#include <cmath>

#include "app/envelope.hpp"
#include "app/records.hpp"
#include "app/server.hpp"
#include "common/util.hpp"
#include "store/packages.hpp"
#include "store/users.hpp"

namespace lumora::service {

namespace {

// Validated package fields from a body into `in`; an error text otherwise. A partial
// body (an update) leaves absent fields as they are.
std::optional<std::string> read_package(const json& body, PackageFields& in, bool partial) {
  // Returns an error text, or nothing both when the value was stored and when it was empty and
  // skipped. An empty text in an update therefore keeps the old value, so a description cannot be
  // blanked this way.
  auto text = [&](const char* key, std::string& out, size_t max) -> std::optional<std::string> {
    auto v = string_field(body, key);
    if (!v) return std::string("套餐字段格式不正确");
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
    // Null counts as absent and leaves `out` alone; whether that is allowed is decided by the
    // caller.
    if (!body.contains(key) || body[key].is_null()) return true;
    if (!body[key].is_number()) return false;
    double v = body[key].get<double>();
    // Written as a negated range so that a NaN, which fails every comparison, is refused too.
    if (!(v >= 0 && v <= 1e6)) return false;
    // Rounding matters: 19.99 * 100 comes out just below 1999 in floating point, and cutting it
    // off would store 1998 cents.
    out = static_cast<int64_t>(std::llround(v * 100));
    return true;
  };
  // Kept apart from `in` so that a missing price can be told from a price of 0, which is valid.
  std::optional<int64_t> price;
  if (!money("price", price) || !money("original_price", in.original_cents))
    return "价格必须是0到1000000之间的数字";
  if (price)
    in.price_cents = *price;
  else if (!partial)
    return "请填写套餐价格";
  if (body.contains("duration") && !body["duration"].is_null()) {
    // The type is tested before the value is read, and a number written as 30.0 is refused because
    // it is not stored as an integer.
    if (!body["duration"].is_number_integer() || body["duration"].get<int64_t>() < 1 ||
        body["duration"].get<int64_t>() > 1000000)
      return "有效天数必须是正整数";
    in.duration = body["duration"].get<int64_t>();
  } else if (!partial) {
    return "请填写有效天数";
  }
  // Unlike the fields above, a null or any other value that is not a boolean switches the flag
  // off; only leaving the key out keeps it.
  if (body.contains("is_recommended"))
    in.recommended = body["is_recommended"].is_boolean() && body["is_recommended"].get<bool>();
  return std::nullopt;
}

}  // namespace

void register_package_routes(Service& svc) {
  auto& http = svc.http();

  // Reading is open; changing packages needs an administrator.
  auto admin_guard = [&svc](const Request& req, Response& res) -> bool {
    // On false the reply is already written, either by `authenticate` or by the 403 below. The
    // lock is released on return, so handlers take it again.
    auto uid = svc.authenticate(req, res);
    if (!uid) return false;
    auto db = svc.db().lock();
    if (!is_admin(db, *uid)) {
      reply_error(res, 403, "无权限管理套餐");
      return false;
    }
    return true;
  };

  http.Get("/api/packages", [&](const Request&, Response& res) {
    auto db = svc.db().lock();
    reply_ok(res, package_list_json(active_packages(db)));
  });
  http.Get("/api/packages/recommended", [&](const Request&, Response& res) {
    auto db = svc.db().lock();
    reply_ok(res, package_list_json(recommended_packages(db)));
  });
  http.Get("/api/packages/default", [&](const Request&, Response& res) {
    auto db = svc.db().lock();
    auto package = default_package(db);
    if (!package) return reply_error(res, 404, "暂无套餐");
    reply_ok(res, package_json(*package));
  });
  http.Get("/api/packages/stats", [&](const Request&, Response& res) {
    auto db = svc.db().lock();
    PackageStats s = package_stats(db);
    reply_ok(res, {{"total", s.total},
                   {"recommended", s.recommended},
                   {"min_price", yuan(s.min_price_cents)},
                   {"max_price", yuan(s.max_price_cents)}});
  });
  http.Get("/api/packages/search", [&](const Request& req, Response& res) {
    std::string keyword = trim(query_param(req, "keyword"));
    // The limit is in bytes, unlike the character limits on package fields: about 33 Chinese
    // characters fit.
    if (!valid_utf8(keyword) || keyword.size() > 100) return reply_error(res, 400, "搜索词不正确");
    auto db = svc.db().lock();
    reply_ok(res, package_list_json(search_packages(db, keyword)));
  });
  http.Get(R"(/api/packages/category/([^/]+))", [&](const Request& req, Response& res) {
    std::string category = req.matches[1];
    if (!valid_utf8(category)) return reply_error(res, 400, "分类不正确");
    auto db = svc.db().lock();
    reply_ok(res, package_list_json(packages_in_category(db, category)));
  });
  // This pattern would also match `recommended`, `default`, `stats` and `search`, so those paths
  // are registered before it.
  http.Get(R"(/api/packages/([^/]+))", [&](const Request& req, Response& res) {
    auto id = parse_positive(req.matches[1].str());
    auto db = svc.db().lock();
    // An id that is not a positive number gets the same 404 as an unknown one.
    auto package = id ? active_package(db, *id) : std::nullopt;
    if (!package) return reply_error(res, 404, "套餐不存在");
    reply_ok(res, package_json(*package));
  });
  http.Post("/api/packages/?", [&, admin_guard](const Request& req, Response& res) {
    if (!admin_guard(req, res)) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    PackageFields in;
    if (auto e = read_package(*body, in, false)) return reply_error(res, 400, *e);
    auto db = svc.db().lock();
    reply_ok(res, package_json(create_package(db, in, svc.now())), "套餐已创建");
  });
  http.Put(R"(/api/packages/([^/]+))", [&, admin_guard](const Request& req, Response& res) {
    if (!admin_guard(req, res)) return;
    auto id = parse_positive(req.matches[1].str());
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    // Held from the lookup to the update, so the values copied into `in` cannot be changed by
    // another holder of the lock before they are written back.
    auto db = svc.db().lock();
    auto current = id ? active_package(db, *id) : std::nullopt;
    if (!current) return reply_error(res, 404, "套餐不存在");
    PackageFields in = *current;
    if (auto e = read_package(*body, in, true)) return reply_error(res, 400, *e);
    reply_ok(res, package_json(*update_package(db, *id, in)), "套餐已更新");
  });
  http.Delete(R"(/api/packages/([^/]+))", [&, admin_guard](const Request& req, Response& res) {
    if (!admin_guard(req, res)) return;
    auto id = parse_positive(req.matches[1].str());
    auto db = svc.db().lock();
    // The id is tested first, so `retire_package` never sees an unparsed one; its false result
    // gives the same 404.
    if (!id || !retire_package(db, *id)) return reply_error(res, 404, "套餐不存在");
    reply_ok(res, {{"id", *id}}, "套餐已删除");
  });
}

}  // namespace lumora::service
