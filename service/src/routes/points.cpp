/*
 * Answers questions about membership and point balances, and takes points when the client reports
 * a use. Balances are read through current_balances, which may first write the daily top-up, so
 * those handlers open a transaction and commit even when they only report numbers. Usage
 * statistics are a separate record of views and downloads: adding to them does not touch a
 * balance. A client can ask whether a use is allowed, but the binding check is the one made inside
 * the consume transaction.
 */
#include "routes/points.hpp"

#include "app/envelope.hpp"
#include "app/server.hpp"
#include "common/util.hpp"
#include "store/points.hpp"
#include "store/users.hpp"

namespace lumora::service {

namespace {

const char* kNoSuchUser = "用户不存在，请重新登录";

// Here daily_view_count and daily_download_count are uses made today. The membership status reply
// has the same two keys, but fills them with the points left.
json usage_json(const UsageStats& s) {
  return {{"daily_view_count", s.daily_view},
          {"daily_download_count", s.daily_download},
          {"total_view_count", s.total_view},
          {"total_download_count", s.total_download}};
}

}  // namespace

void register_point_routes(Service& svc) {
  auto& http = svc.http();

  http.Get("/api/vip/status", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    int64_t now = svc.now();
    // The daily top-up writes the balances and their log rows together.
    Tx db(svc.db());
    // A token can name a user who no longer exists, so the row is looked up before anything is
    // topped up.
    auto user = find_user(db, *uid);
    if (!user) return reply_error(res, 401, kNoSuchUser, 401);
    auto expire = user->vip_expire_at;
    // Level and membership flags are worked out from the same expiry and the same now, so the
    // reply cannot straddle the moment a membership ends.
    Level level = level_of(expire, now);
    Balances b = current_balances(db, *uid, now);
    // Without this commit a top-up made by current_balances would not be kept, although the reply
    // already shows it.
    db.commit();
    reply_ok(res, {{"is_vip", is_vip(expire, now)},
                   {"vip_level", vip_level_name(expire, now)},
                   {"vip_expire_time", expire ? json(iso_time(*expire)) : json()},
                   {"is_permanent", is_permanent(expire)},
                   {"daily_view_count", b.browse},
                   {"daily_download_count", b.download},
                   {"daily_view_limit", level.view_max},
                   {"daily_download_limit", level.download_max},
                   {"remaining_views", b.browse},
                   {"remaining_downloads", b.download}});
  });

  http.Post("/api/vip/check-permission", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto action = string_field(*body, "action");
    if (!action || (*action != "view" && *action != "download"))
      return reply_error(res, 400, "操作类型不正确，应为 view 或 download");
    Tx db(svc.db());
    // Reading the balance inside a transaction lets today's top-up count towards the answer.
    // Nothing is reserved, so a later consume can still be refused.
    Balances b = current_balances(db, *uid, svc.now());
    db.commit();
    int64_t left = *action == "view" ? b.browse : b.download;
    reply_ok(res, {{"allowed", use_allowed(left)},
                   {"reason", use_allowed(left) ? "ok" : "insufficient_points"},
                   {"remaining_points", left}});
  });

  http.Get("/api/vip/usage-stats", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    // A plain lock is enough here, as no balance is read and no top-up can follow.
    auto db = svc.db().lock();
    reply_ok(res, usage_json(usage_stats(db, *uid, svc.now())));
  });

  // Counts a use without charging; the charge is /point/consume.
  http.Post("/api/vip/increment-usage", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto action = string_field(*body, "action_type");
    if (!action || (*action != "view" && *action != "download"))
      return reply_error(res, 400, "操作类型不正确，应为 view 或 download");
    int64_t now = svc.now();
    auto db = svc.db().lock();
    // The API says "view" where the records say "browse"; "download" is the same in both. One now
    // serves the write and the read, so the use just recorded falls in the day being reported.
    record_usage(db, *uid, *action == "view" ? "browse" : "download", now);
    reply_ok(res, usage_json(usage_stats(db, *uid, now)));
  });

  http.Get("/api/point/info", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    Tx db(svc.db());
    Balances b = current_balances(db, *uid, svc.now());
    db.commit();
    reply_ok(res, {{"browse_points", b.browse}, {"download_points", b.download}});
  });

  http.Get("/api/point/rules/max", [&](const Request& req, Response& res) {
    if (!svc.authenticate(req, res)) return;
    reply_ok(res,
             {{"normal",
               {{"view_max", kNormalLevel.view_max}, {"download_max", kNormalLevel.download_max}}},
              {"vip", {{"view_max", kVipLevel.view_max}, {"download_max", kVipLevel.download_max}}},
              {"share",
               {{"sharer",
                 {{"total_points", kSharerPreviewPoints + kSharerDownloadPoints},
                  {"preview_points", kSharerPreviewPoints},
                  {"download_points", kSharerDownloadPoints}}}}},
              {"topup_cap_days", kTopupCapDays}});
  });

  http.Post("/api/point/consume", [&](const Request& req, Response& res) {
    auto uid = svc.authenticate(req, res);
    if (!uid) return;
    auto body = body_object(req);
    if (!body) return reply_error(res, 400, "请求数据格式错误");
    auto type = string_field(*body, "point_type");
    auto description = string_field(*body, "description");
    auto related = string_field(*body, "related_id");
    if (!type || (*type != "browse" && *type != "download"))
      return reply_error(res, 400, "点数类型不正确，应为 browse 或 download");
    // One point is taken when the field is absent or null.
    int64_t points = 1;
    if (body->contains("points") && !(*body)["points"].is_null()) {
      const json& p = (*body)["points"];
      // The type test comes first, so 1.5 or "3" is refused before get converts anything;
      // valid_charge then limits the range.
      if (!p.is_number_integer() || !valid_charge(p.get<int64_t>()))
        return reply_error(res, 400, "扣除点数必须是1到100之间的整数");
      points = p.get<int64_t>();
    }
    // Both limits are in bytes, so a description has room for about 66 three-byte characters.
    if (!description || !related || !valid_utf8(*description) || !valid_utf8(*related) ||
        description->size() > 200 || related->size() > 64)
      return reply_error(res, 400, "请求参数不正确");
    int64_t now = svc.now();
    auto b = svc.db().transact([&](Tx& db) -> std::optional<Balances> {
      // On a short balance the lambda returns without commit and the empty optional becomes the
      // 402 reply. On success the new balances are read before the commit, so they show the result
      // of this very charge.
      if (!consume_points(db, *uid, *type, points, *description, *related, now))
        return std::nullopt;
      Balances after = current_balances(db, *uid, now);
      db.commit();
      return after;
    });
    if (!b) return reply_error(res, 402, "点数不足");
    reply_ok(res,
             {{"browse_points", b->browse},
              {"download_points", b->download},
              {"consumed", points},
              {"point_type", *type}},
             "扣除成功");
  });
}

}  // namespace lumora::service
