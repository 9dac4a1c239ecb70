// A restart keeps users, balances and orders; the token secret persists in the data dir.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "harness.hpp"

namespace lumora::service::testing {
namespace {

TEST(Restart, KeepsUsersBalancesOrdersAndTheCatalogue) {
  auto dir = make_temp_dir("lumora-restart");
  std::string token, order_no, expiry;
  json user;
  {
    ServiceProcess service(dir, {"--papers", "300"}, /*with_env_secret=*/false);
    Api a(service.port());
    auto s = a.sign_in(random_openid());
    token = s.token;
    user = s.user;
    ASSERT_EQ(a.post("/api/point/consume", {{"point_type", "browse"}, {"points", 2}}, token).code(),
              0);
    order_no = a.post("/api/orders", {{"package_id", 1}, {"payment_method", "alipay"}}, token)
                   .data()["order_no"];
    a.form("/pay/confirm", {{"order_no", order_no}});
    expiry = a.get("/api/vip/status", token).data()["vip_expire_time"];
    EXPECT_EQ(a.get("/api/paper/list", token).data()["total"], 300);
  }
  struct stat st {};
  ASSERT_EQ(stat((dir / "jwt-secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ServiceProcess again(dir, {"--papers", "999"}, false);
  Api a(again.port());
  Reply profile = a.get("/api/user/profile", token);
  ASSERT_EQ(profile.code(), 0) << "the token survives: same secret";
  EXPECT_EQ(profile.data()["id"], user["id"]);
  EXPECT_EQ(profile.data()["invite_code"], user["invite_code"]);
  Reply points = a.get("/api/point/info", token);
  EXPECT_EQ(points.data()["browse_points"], 3 + 200);
  EXPECT_EQ(points.data()["download_points"], 1 + 50);
  Reply order = a.get("/api/orders/" + order_no, token);
  EXPECT_EQ(order.data()["status"], 2);
  EXPECT_EQ(a.get("/api/vip/status", token).data()["vip_expire_time"], expiry);
  EXPECT_EQ(a.get("/api/paper/list", token).data()["total"], 300) << "the catalogue is reused";
  again.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumora::service::testing
