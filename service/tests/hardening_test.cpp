// What a hostile or broken client can do to a real lumora-service: slow and oversized heads,
// multi-range amplification, header values that look encoded, tokens of users that do not exist.
#include <gtest/gtest.h>

#include "common/util.hpp"
#include "harness.hpp"
#include "slow_clients.hpp"

namespace lumora::service::testing {
namespace {

using namespace std::chrono_literals;

ServiceProcess* g_service = nullptr;
std::filesystem::path g_dir;

class SharedService : public ::testing::Environment {
 public:
  void SetUp() override {
    g_dir = make_temp_dir("lumora-hardening");
    // The program as shipped, on the real clock.
    g_service = new ServiceProcess(g_dir, {"--papers", "200"}, true, Build::kShipped);
  }
  void TearDown() override {
    delete g_service;
    std::filesystem::remove_all(g_dir);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SharedService);

Api api() { return Api(g_service->port()); }

std::string ghost_token() {
  return forge_token({{"alg", "HS256"}, {"typ", "JWT"}},
                     {{"uid", 987654321}, {"sub", "987654321"}, {"exp", now_seconds() + 3600}},
                     kTestSecret);
}

TEST(SlowClients, HeldConnectionsNeitherDelayAnswersNorStayOpen) {
  SlowClientOptions options;
  options.port = g_service->port();
  options.connections = 300;
  options.duration = 3s;
  options.line_every = 500ms;
  SlowClientReport r = hold_slow_clients(options);
  EXPECT_EQ(r.held, 300);
  EXPECT_GE(r.probes, 10);
  EXPECT_EQ(r.unanswered, 0);
  // The strict 100 ms goal is measured by bench/service-slow.sh; a shared test machine gets
  // slack, while a server that gives each connection a thread misses this by seconds.
  EXPECT_LT(r.worst_ms, 1000) << "median " << r.median_ms << " ms";

  // A head that gains a line every half second is still cut off at the deadline (5 s).
  auto closed = seconds_until_closed(g_service->port(), 500ms, 15s);
  ASSERT_TRUE(closed) << "a trickling head was kept open for 15 s";
  EXPECT_GE(*closed, 4.0);
  EXPECT_LE(*closed, 9.0);
}

TEST(OversizedHeads, AreRefusedWith431BeforeTheirEnd) {
  auto a = api();
  Reply big = a.get("/api/packages", "", {{"X-Big", std::string(40 * 1024, 'x')}});
  EXPECT_EQ(big.status, 431);
  EXPECT_EQ(big.code(), 431);

  // 200 KB of header fields that never end: the answer comes all the same.
  std::string head = "GET /api/packages HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; head.size() < 200 * 1024; ++i) head += "X-Field-" + std::to_string(i) + ": 1\r\n";
  std::string answer = send_and_collect(g_service->port(), head, 10s);
  EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer.substr(0, 80);

  EXPECT_EQ(a.get("/api/packages", "", {{"X-Fits", std::string(16 * 1024, 'x')}}).status, 200);
}

TEST(Ranges, ManyRangesNeverAnswerMoreThanTheFile) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  json paper = a.get("/api/paper/list?page_size=1&keyword=.pdf", s.token).data()["list"][0];
  std::string folder = paper["file_path"], name = paper["file_name"];
  std::string static_path = "/static";
  for (const auto& segment : split(folder, '/'))
    static_path.append("/").append(url_encode(segment));
  static_path.append("/").append(url_encode(name));
  for (const std::string& path :
       {"/api/file/view?filePath=" + url_encode(folder + "/" + name), static_path}) {
    SCOPED_TRACE(path);
    Reply whole = a.get(path);
    ASSERT_EQ(whole.status, 200);
    size_t size = whole.raw.size();
    ASSERT_GT(size, 100u);
    std::string total = std::string("/").append(std::to_string(size));

    std::string many = "bytes=0-";
    for (int i = 0; i < 2600; ++i) many += ",0-";
    Reply flood = a.get(path, "", {{"Range", many}});
    EXPECT_EQ(flood.status, 200);
    EXPECT_EQ(flood.raw, whole.raw);

    Reply merged = a.get(path, "", {{"Range", "bytes=0-9,5-19,-5"}});
    EXPECT_EQ(merged.status, 206);
    EXPECT_EQ(merged.header("Content-Type").rfind("multipart/byteranges; boundary=", 0), 0u);
    EXPECT_NE(merged.raw.find("Content-Range: bytes 0-19" + total), std::string::npos);
    EXPECT_NE(merged.raw.find(whole.raw.substr(0, 20)), std::string::npos);
    EXPECT_EQ(merged.raw.find("Content-Range: bytes 5-19"), std::string::npos) << "not merged";
    EXPECT_LT(merged.raw.size(), size);

    Reply one = a.get(path, "", {{"Range", "bytes=10-19,12-15"}});
    EXPECT_EQ(one.status, 206);
    EXPECT_EQ(one.header("Content-Range"), "bytes 10-19" + total);
    EXPECT_EQ(one.raw, whole.raw.substr(10, 10));

    Reply beyond = a.get(path, "", {{"Range", "bytes=" + std::to_string(size) + "-"}});
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("Content-Range"), "bytes *" + total);
  }
}

TEST(HeaderValues, ReachTheServiceExactlyAsSent) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  EXPECT_EQ(a.get("/api/user/profile", "", {{"Authorization", "Bearer " + s.token}}).status, 200);
  Reply encoded = a.get("/api/user/profile", "", {{"Authorization", "Bearer%20" + s.token}});
  EXPECT_EQ(encoded.status, 401);

  EXPECT_EQ(a.get("/api/packages", "", {{"Origin", "lumora://localhost"}})
                .header("Access-Control-Allow-Origin"),
            "lumora://localhost");
  for (const char* origin : {"lumora%3A%2F%2Flocalhost", "lumora:%2F%2Flocalhost"}) {
    EXPECT_EQ(
        a.get("/api/packages", "", {{"Origin", origin}}).header("Access-Control-Allow-Origin"), "")
        << origin;
    Reply preflight =
        a.options("/api/packages", {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "") << origin;
    EXPECT_EQ(preflight.header("Access-Control-Allow-Methods"), "") << origin;
  }
}

TEST(Tokens, OfAUserThatDoesNotExistChangeNothing) {
  auto a = api();
  auto s = a.sign_in(random_openid());
  json paper = a.get("/api/paper/list?page_size=1", s.token).data()["list"][0];
  std::string id = std::to_string(paper["id"].get<int64_t>());
  int clicks = a.get("/api/paper/" + id).data()["click_count"];

  std::string ghost = ghost_token();
  Reply click = a.post("/api/paper/" + id + "/increment-click", json::object(), ghost);
  EXPECT_EQ(click.status, 401);
  EXPECT_EQ(a.get("/api/paper/" + id).data()["click_count"], clicks) << "the click was counted";

  Reply usage = a.post("/api/vip/increment-usage", json::object(), ghost);
  EXPECT_EQ(usage.status, 401);
  EXPECT_EQ(usage.msg(), "用户不存在，请重新登录");
}

}  // namespace
}  // namespace lumora::service::testing
