// A restart keeps users, balances and orders; the token secret persists in the data dir.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/util.hpp"
#include "harness.hpp"

namespace lumora::service::testing {
namespace {

// Two service processes run on one data folder, one after the other. The inner block's end
// destroys the first before the second is started, so what the second knows can only come from
// that folder.
TEST(Restart, KeepsUsersBalancesOrdersAndTheCatalogue) {
  auto dir = make_temp_dir("lumora-restart");
  std::string token, order_no, expiry;
  json user;
  {
    // With no secret passed in the environment, the token can outlive the process only through the
    // jwt-secret file checked below.
    ServiceProcess service(dir, {"--papers", "300"}, /*with_env_secret=*/false);
    Api a(service.port());
    auto s = a.sign_in(random_openid());
    token = s.token;
    user = s.user;
    // Spending two points moves the balance off its starting value, so a balance reset at the
    // restart would show.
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

  // Asks for 999 papers on purpose: a total that stays at 300 shows the stored catalogue wins over
  // the option.
  ServiceProcess again(dir, {"--papers", "999"}, false);
  Api a(again.port());
  Reply profile = a.get("/api/user/profile", token);
  ASSERT_EQ(profile.code(), 0) << "the token survives: same secret";
  EXPECT_EQ(profile.data()["id"], user["id"]);
  EXPECT_EQ(profile.data()["invite_code"], user["invite_code"]);
  Reply points = a.get("/api/point/info", token);
  // 5 browse points at sign-up, less the 2 consumed, plus the 200 the payment credited: 203 in
  // all.
  EXPECT_EQ(points.data()["browse_points"], 3 + 200);
  EXPECT_EQ(points.data()["download_points"], 1 + 50);
  Reply order = a.get("/api/orders/" + order_no, token);
  EXPECT_EQ(order.data()["status"], 2);
  EXPECT_EQ(a.get("/api/vip/status", token).data()["vip_expire_time"], expiry);
  EXPECT_EQ(a.get("/api/paper/list", token).data()["total"], 300) << "the catalogue is reused";
  again.stop();
  std::filesystem::remove_all(dir);
}

// Papers' documents are written on demand: a large fresh catalogue starts without writing one,
// and one written on its first request is kept across a restart.
TEST(Restart, PapersDocumentsAreWrittenOnDemandAndKept) {
  auto dir = make_temp_dir("lumora-lazy");
  // Counts documents on disk. The folder may not exist before the first one is written, and
  // iterating a missing folder would throw, so that case counts as 0.
  auto written = [&] {
    size_t n = 0;
    if (std::filesystem::exists(dir / "files" / "papers"))
      for (const auto& e : std::filesystem::directory_iterator(dir / "files" / "papers"))
        n += e.is_regular_file() ? 1 : 0;
    return n;
  };
  std::string path, body;
  {
    ServiceProcess service(dir, {"--papers", "100000"}, false);
    Api a(service.port());
    auto s = a.sign_in(random_openid());
    ASSERT_EQ(a.get("/api/paper/list", s.token).data()["total"], 100000);
    EXPECT_EQ(written(), 0u) << "no paper's document is written at start";
    json p = a.get("/api/paper/list?page_size=1&keyword=.docx", s.token).data()["list"][0];
    path = "/static";
    // Segments are encoded one at a time so that the slashes between them stay path separators.
    for (const auto& seg : split(p["file_path"].get<std::string>(), '/'))
      path += "/" + url_encode(seg);
    path += "/" + url_encode(p["file_name"].get<std::string>());
    body = a.get(path).raw;
    // A .docx file is a ZIP archive, and those begin with "PK"; rfind from position 0 is a prefix
    // test.
    ASSERT_EQ(body.rfind("PK", 0), 0u);
    EXPECT_EQ(written(), 1u);
  }
  auto file = *std::filesystem::directory_iterator(dir / "files" / "papers");
  // Equal bytes alone could come from writing the same document twice, so the modification time is
  // compared as well.
  auto stamp = std::filesystem::last_write_time(file.path());
  ServiceProcess again(dir, {}, false);
  EXPECT_EQ(Api(again.port()).get(path).raw, body);
  EXPECT_EQ(std::filesystem::last_write_time(file.path()), stamp) << "kept, not written again";
  again.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumora::service::testing
