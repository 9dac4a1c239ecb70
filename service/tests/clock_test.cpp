// Rules that wait for the next day, over HTTP: the test build's clock is moved across
// midnight in China (16:00 UTC), and past an order's time to pay.
#include <gtest/gtest.h>

#include <map>

#include "harness.hpp"

namespace lumora::service::testing {
namespace {

// 23:59:50 in Shanghai on the suites' day.
constexpr int64_t kJustBeforeMidnight = kNoonInShanghai + 12 * 3600 - 10;

class NextDay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = make_temp_dir("lumora-clock");
    service_ = new ServiceProcess(dir_, {"--papers", "50"});
  }
  static void TearDownTestSuite() {
    delete service_;
    std::filesystem::remove_all(dir_);
  }
  void SetUp() override { api().set_clock(kJustBeforeMidnight); }
  static Api api() { return Api(service_->port()); }
  static inline std::filesystem::path dir_;
  static inline ServiceProcess* service_ = nullptr;
};

TEST_F(NextDay, TheDailyTopUpArrivesAfterMidnight) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  ASSERT_EQ(a.get("/api/point/info", s.token).data(),
            json({{"browse_points", 5}, {"download_points", 1}}));
  ASSERT_EQ(a.post("/api/point/consume", {{"point_type", "browse"}, {"points", 4}}, s.token).code(),
            0);
  a.advance_clock(5);  // still the same day
  EXPECT_EQ(a.get("/api/point/info", s.token).data()["browse_points"], 1);
  a.advance_clock(10);  // 00:00:05
  EXPECT_EQ(a.get("/api/vip/status", s.token).data()["daily_view_count"], 1 + 5);
  EXPECT_EQ(a.get("/api/point/info", s.token).data(),
            json({{"browse_points", 6}, {"download_points", 2}}))
      << "once per day, however often it is read";
  EXPECT_EQ(a.get("/api/vip/usage-stats", s.token).data()["daily_view_count"], 0)
      << "today's uses start from zero";
}

TEST_F(NextDay, TheAdvertisementCapResetsAfterMidnight) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  std::string url = a.get("/api/user/qrcodes", s.token).data()["qrcode_browse_url"];
  std::string ticket = url.substr(url.find("ticket=") + 7);
  for (int i = 0; i < 5; ++i)
    ASSERT_NE(a.form("/ad/complete", {{"ticket", ticket}}).raw.find("观看完成"), std::string::npos);
  EXPECT_NE(a.form("/ad/complete", {{"ticket", ticket}}).raw.find("今日次数已用完"),
            std::string::npos);
  a.advance_clock(20);
  EXPECT_NE(a.form("/ad/complete", {{"ticket", ticket}}).raw.find("观看完成"), std::string::npos);
  EXPECT_EQ(a.get("/api/point/info", s.token).data()["browse_points"], 5 + 5 + 5 + 1);
}

// Real time runs on beside the moved clock, so the checks keep a minute's margin.
TEST_F(NextDay, AMembershipLapsesAfterItsDays) {
  auto a = api();
  std::string openid = random_openid();
  auto s = a.sign_in(openid);
  Reply order = a.post("/api/orders", {{"package_id", 1}, {"payment_method", "alipay"}}, s.token);
  ASSERT_EQ(order.code(), 0) << order.raw;
  a.form("/pay/confirm", {{"order_no", order.data()["order_no"]}});
  ASSERT_TRUE(a.get("/api/vip/status", s.token).data()["is_vip"].get<bool>());
  // Tokens last a week: the same person signs in again a month later.
  a.advance_clock(30 * 86400 - 60);
  std::string token = a.sign_in(openid).token;
  EXPECT_TRUE(a.get("/api/vip/status", token).data()["is_vip"].get<bool>());
  a.advance_clock(60);
  Reply status = a.get("/api/vip/status", token);
  EXPECT_FALSE(status.data()["is_vip"].get<bool>());
  EXPECT_EQ(status.data()["daily_view_limit"], 5);
}

TEST_F(NextDay, TokensExpireAfterAWeek) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  a.advance_clock(7 * 86400 - 60);
  EXPECT_EQ(a.get("/api/user/profile", s.token).code(), 0);
  a.advance_clock(60);
  EXPECT_EQ(a.get("/api/user/profile", s.token).code(), 401);
}

TEST_F(NextDay, AnUnpaidOrderLapsesThirtyMinutesAfterItWasPlaced) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  auto place = [&](const std::string& method) {
    Reply r = a.post("/api/orders", {{"package_id", 1}, {"payment_method", method}}, s.token);
    EXPECT_EQ(r.code(), 0) << r.raw;
    return r.data().value("order_no", "");
  };
  std::string in_time = place("alipay"), read_late = place("alipay"), paid_late = place("wechat");
  a.advance_clock(30 * 60 - 60);
  EXPECT_NE(a.get("/pay/wechat/" + paid_late).raw.find("确认支付"), std::string::npos);
  ASSERT_NE(a.form("/pay/confirm", {{"order_no", in_time}}).raw.find("支付成功"),
            std::string::npos);

  a.advance_clock(60);
  // Reading a lapsed order answers it as cancelled; it can no longer be paid or cancelled.
  Reply read = a.get("/api/orders/" + read_late, s.token);
  EXPECT_EQ(read.data()["status"], 5);
  EXPECT_EQ(read.data()["cancel_reason"], "订单超时未支付");
  EXPECT_NE(a.post("/api/orders/" + read_late + "/payment", json::object(), s.token).code(), 0);
  EXPECT_NE(a.post("/api/orders/" + read_late + "/cancel", json::object(), s.token).code(), 0);
  EXPECT_EQ(a.get("/api/orders/" + read_late + "/payment-status", s.token).data()["status"], 5);

  // The phone's page of a lapsed order offers nothing to pay, and a late press is refused.
  std::string page = a.get("/pay/wechat/" + paid_late).raw;
  EXPECT_EQ(page.find("确认支付"), std::string::npos);
  EXPECT_NE(page.find("订单已超时"), std::string::npos);
  Reply late = a.form("/pay/confirm", {{"order_no", paid_late}});
  EXPECT_EQ(late.status, 409);
  EXPECT_NE(late.raw.find("订单已超时"), std::string::npos);
  EXPECT_EQ(a.get("/api/orders/" + paid_late, s.token).data()["status"], 5);

  // The order paid in time stays paid and is the only one that counts.
  EXPECT_EQ(a.get("/api/orders/" + in_time, s.token).data()["status"], 2);
  Reply stats = a.get("/api/orders/stats", s.token);
  EXPECT_EQ(stats.data()["paid"], 1);
  EXPECT_EQ(stats.data()["cancelled"], 2);
  EXPECT_TRUE(a.get("/api/vip/status", s.token).data()["is_vip"].get<bool>());
}

// Never read on their own: the list, its status filter, the statistics and the payment status
// apply the same rule (the store's test holds it to the second).
TEST_F(NextDay, ListsAndStatisticsShowALapsedOrderAsCancelled) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  std::vector<std::string> placed;
  for (const char* method : {"alipay", "wechat"}) {
    Reply r = a.post("/api/orders", {{"package_id", 1}, {"payment_method", method}}, s.token);
    ASSERT_EQ(r.code(), 0) << r.raw;
    placed.push_back(r.data().value("order_no", ""));
  }
  auto statuses = [&](const std::string& query) {
    std::map<std::string, int> out;
    Reply list = a.get("/api/orders/user" + query, s.token);
    for (const auto& o : list.data()["list"])
      out[o["order_no"].get<std::string>()] = o["status"].get<int>();
    return out;
  };
  a.advance_clock(30 * 60 - 60);
  EXPECT_EQ(statuses(""), (std::map<std::string, int>{{placed[0], 1}, {placed[1], 1}}));
  EXPECT_EQ(a.get("/api/orders/stats", s.token).data()["pending"], 2);

  a.advance_clock(120);
  EXPECT_EQ(a.get("/api/orders/stats", s.token).data()["pending"], 0);
  EXPECT_EQ(a.get("/api/orders/stats", s.token).data()["cancelled"], 2);
  EXPECT_EQ(statuses("?status=1").size(), 0u);
  json all = a.get("/api/orders/user", s.token).data()["list"];
  ASSERT_EQ(all.size(), 2u);
  for (const auto& o : all) {
    EXPECT_EQ(o["status"], 5);
    EXPECT_EQ(o["cancel_reason"], "订单超时未支付");
  }
  EXPECT_EQ(a.get("/api/orders/" + placed[1] + "/payment-status", s.token).data()["status"], 5);
}

TEST(ShippedBuild, HasNoClockToMove) {
  auto dir = make_temp_dir("lumora-shipped");
  {
    ServiceProcess shipped(dir, {"--papers", "20"}, true, Build::kShipped);
    Api a(shipped.port());
    EXPECT_EQ(a.get("/test/clock").status, 404);
    EXPECT_EQ(a.post("/test/clock", {{"advance", 86400}}).status, 404);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumora::service::testing
