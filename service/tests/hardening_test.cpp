// What a hostile or broken client can do to a real lumora-service: slow and oversized heads,
// multi-range amplification, header values that look encoded, tokens of users that do not exist,
// bodies meant to cost memory, names rebound to 127.0.0.1, text that is not UTF-8.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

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

// Resident memory of the service, as the kernel counts it.
int64_t resident_mb() {
  std::ifstream status("/proc/" + std::to_string(g_service->pid()) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) / 1024;
  ADD_FAILURE() << "no VmRSS for the service";
  return 0;
}

// Sends every request on a connection of its own, `parallel` at a time; the replies in order.
std::vector<Reply> all_at_once(size_t count, size_t parallel,
                               const std::function<Reply(size_t)>& request) {
  std::vector<Reply> replies(count);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < parallel; ++t)
    threads.emplace_back([&, t] {
      for (size_t i = t; i < count; i += parallel) replies[i] = request(i);
    });
  for (auto& thread : threads) thread.join();
  return replies;
}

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

// Any page a student opens can post text/plain to the service without asking first. Neither
// deep nor flat megabyte bodies may leave the service holding the memory they would take.
TEST(Bodies, AreRefusedBeforeTheyCostMemory) {
  auto a = api();
  ASSERT_EQ(a.get("/api/packages").status, 200);
  int64_t before = resident_mb();
  const size_t mb = 1024 * 1024;
  std::string nested(mb, '['), flat = R"({"phone":")" + std::string(mb - 12, '1') + R"("})";
  auto replies = all_at_once(80, 8, [&](size_t i) {
    return i % 2 ? a.post_raw("/api/auth/login", flat, "", "application/json")
                 : a.post_raw("/api/auth/login", nested, "", "text/plain");
  });
  for (size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(replies[i].status, 413) << i;
    EXPECT_EQ(replies[i].code(), 413) << i;
  }
  EXPECT_LT(resident_mb() - before, 50);

  // Within the bound, the body is refused for its form: another type than JSON, or JSON nested
  // beyond any the client sends, which is turned away before it is built.
  Reply plain =
      a.post_raw("/api/auth/login", R"({"phone":"13800000000","code":"1"})", "", "text/plain");
  EXPECT_EQ(plain.status, 415);
  EXPECT_EQ(plain.code(), 415);
  Reply deep = a.post_raw("/api/auth/login", std::string(40000, '['), "", "application/json");
  EXPECT_EQ(deep.code(), 400);
  EXPECT_EQ(deep.msg(), "请求数据格式错误");
  std::string fits = R"({"phone":"13800000000","code":"1","x":)" + std::string(31, '[') +
                     std::string(31, ']') + "}";
  EXPECT_EQ(a.post_raw("/api/auth/login", fits, "", "application/json").msg(),
            "验证码错误或已过期");
  // A route that takes no body never reads one, whatever it is.
  auto s = a.sign_in(random_openid());
  EXPECT_EQ(a.post_raw("/api/auth/refresh", "[[[[", s.token, "text/plain").code(), 0);
  EXPECT_EQ(a.post_raw("/api/auth/refresh", std::string(mb, '['), s.token, "text/plain").status,
            413);
  EXPECT_EQ(a.get("/api/packages").status, 200);
}

// Each first request for a paper's document makes it, however many arrive at once, on
// connections of their own; the documents come whole and the memory goes back.
TEST(Documents, MadeOnFirstRequestLeaveMemoryFlat) {
  // They are made one after another: the last waits for all the others on a busy machine.
  Api a(g_service->port(), 300);
  auto s = a.sign_in(random_openid());
  std::vector<std::string> paths;
  for (int page = 1; paths.size() < 30 && page < 10; ++page) {
    Reply list = a.get("/api/paper/list?page_size=100&page=" + std::to_string(page), s.token);
    for (const json& p : list.data()["list"])
      if (p["file_style"] == "pdf" && paths.size() < 30)
        paths.push_back("/api/file/view?filePath=" +
                        url_encode(p["file_path"].get<std::string>() + "/" +
                                   p["file_name"].get<std::string>()));
  }
  ASSERT_EQ(paths.size(), 30u);
  int64_t before = resident_mb();
  auto documents = std::async(std::launch::async, [&] {
    return all_at_once(paths.size(), paths.size(), [&](size_t i) { return a.get(paths[i]); });
  });
  // Other requests are answered all along.
  int probes = 0;
  while (documents.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    EXPECT_EQ(a.get("/api/packages").status, 200);
    ++probes;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const Reply& r : documents.get()) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.raw.rfind("%PDF-", 0), 0u);
  }
  EXPECT_GT(probes, 0);
  EXPECT_LT(resident_mb() - before, 100);
  EXPECT_EQ(a.get(paths.front()).raw.rfind("%PDF-", 0), 0u);
}

// A page whose name was rebound to 127.0.0.1 is not the service's own: only its own addresses
// and the names it was given are answered.
TEST(HostNames, OnlyTheServicesOwnAreAnswered) {
  auto a = api();
  std::string port = std::to_string(g_service->port());
  for (const std::string& host : std::vector<std::string>{
           "127.0.0.1:" + port, "localhost:" + port, "[::1]:" + port, "LOCALHOST", "127.0.0.1"})
    EXPECT_EQ(a.get("/api/packages", "", {{"Host", host}}).status, 200) << host;
  for (const std::string& host :
       std::vector<std::string>{"evil.example:" + port, "evil.example", "127.0.0.1.evil.example",
                                "localhost.:" + port, "127.0.0.2:" + port, "", "a b"}) {
    for (const char* path : {"/sms/inbox?phone=13800000000", "/wechat/connect", "/api/packages"}) {
      Reply r = a.get(path, "", {{"Host", host}});
      EXPECT_EQ(r.status, 421) << host << " " << path;
      EXPECT_EQ(r.code(), 421) << host << " " << path;
    }
  }
  Reply form = a.send("POST", "/ad/complete", {{"Host", "evil.example"}}, "ticket=x",
                      "application/x-www-form-urlencoded");
  EXPECT_EQ(form.status, 421);

  // A name the operator gives is answered as well.
  auto dir = make_temp_dir("lumora-public-name");
  {
    ServiceProcess named(
        dir, {"--papers", "20", "--public-name", "Lumora.Example", "--public-name", "[::2]"}, true,
        Build::kShipped);
    Api b(named.port());
    EXPECT_EQ(b.get("/api/packages", "", {{"Host", "lumora.example"}}).status, 200);
    EXPECT_EQ(b.get("/api/packages", "", {{"Host", "lumora.example:443"}}).status, 200);
    EXPECT_EQ(b.get("/api/packages", "", {{"Host", "[::2]"}}).status, 200);
    EXPECT_EQ(b.get("/api/packages", "", {{"Host", "other.example"}}).status, 421);
  }
  std::filesystem::remove_all(dir);
}

// The simulated sign-in page stores only text that is UTF-8 by RFC 3629.
TEST(Text, NotUtf8IsRefusedByTheSignInPage) {
  auto a = api();
  Reply qr = a.get("/api/auth/wechat/qrcode");
  std::string state = qr.data()["state"];
  for (const char* bytes : {"\xc0\xae", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe0\x80\xaf"}) {
    Reply page = a.form("/wechat/connect/confirm",
                        {{"state", state}, {"openid", "wx_utf8_probe"}, {"nickname", bytes}});
    EXPECT_EQ(page.status, 400) << hex(bytes);
    EXPECT_NE(page.raw.find("登录失败"), std::string::npos) << hex(bytes);
    EXPECT_NE(page.raw.find("昵称含有无法识别的字符"), std::string::npos) << hex(bytes);
  }
  EXPECT_EQ(a.get("/api/auth/wechat/status?state=" + state).data()["status"], "waiting");
  // The same page takes a nickname that is well-formed.
  Reply ok = a.form("/wechat/connect/confirm",
                    {{"state", state}, {"openid", "wx_utf8_probe"}, {"nickname", "小明"}});
  EXPECT_NE(ok.raw.find("登录成功"), std::string::npos);
}

}  // namespace
}  // namespace lumora::service::testing
