/*
 * Turns store records into the JSON objects the service hands out. Amounts kept as whole cents
 * leave as yuan, and times go through iso_time. An optional time that is unset becomes JSON null,
 * whereas an unset original price leaves its key out altogether.
 */
#include "app/records.hpp"

#include "common/util.hpp"

namespace lumora::service {

using nlohmann::json;

// Dividing by 100.0 rather than 100 keeps the fraction: 1990 cents give 19.9, not 19.
double yuan(int64_t cents) { return static_cast<double>(cents) / 100.0; }

// VIP status is worked out against the caller's `now`, so the same record can give a different
// is_vip later. A non-empty avatar is passed on as stored, without `origin`.
json user_json(const User& u, const std::string& origin, int64_t now) {
  return {{"id", u.id},
          {"nickname", u.nickname},
          {"avatar", u.avatar.empty() ? origin + "/static/avatars/default.png" : u.avatar},
          {"phone", u.phone},
          {"created_at", iso_time(u.created_at)},
          {"invite_code", u.invite_code},
          {"friend_invite_id", u.friend_invite_id},
          {"is_vip", is_vip(u.vip_expire_at, now)},
          {"vip_expire_time", u.vip_expire_at ? json(iso_time(*u.vip_expire_at)) : json()}};
}

json order_json(const Order& o) {
  auto when = [](const std::optional<int64_t>& t) { return t ? json(iso_time(*t)) : json(); };
  return {{"id", o.id},
          {"order_no", o.order_no},
          {"user_id", o.user_id},
          {"package_id", o.package_id},
          {"package_name", o.package_name},
          {"duration", o.duration},
          {"total_amount", yuan(o.amount_cents)},
          {"payment_method", o.payment_method},
          {"status", o.status},
          {"created_at", iso_time(o.created_at)},
          {"paid_at", when(o.paid_at)},
          {"cancelled_at", when(o.cancelled_at)},
          {"refunded_at", when(o.refunded_at)},
          {"cancel_reason", o.cancel_reason}};
}

json package_json(const Package& p) {
  json out = {{"id", p.id},
              {"name", p.name},
              {"description", p.description},
              {"category", p.category},
              {"price", yuan(p.price_cents)},
              {"duration", p.duration},
              {"is_recommended", p.recommended},
              {"is_permanent", p.duration >= kPermanentDays},
              {"sort", p.sort},
              {"created_at", iso_time(p.created_at)}};
  // Clients must test for the key's presence; it is never sent as null.
  if (p.original_cents) out["original_price"] = yuan(*p.original_cents);
  return out;
}

json package_list_json(const std::vector<Package>& packages) {
  // Starting from an explicit array makes an empty input come out as [] with total 0; a
  // default-constructed json would be null.
  json list = json::array();
  for (const Package& p : packages) list.push_back(package_json(p));
  return {{"list", list}, {"total", list.size()}};
}

}  // namespace lumora::service
