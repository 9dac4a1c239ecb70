// Two instances on one PostgreSQL database behind a real HAProxy on loopback serve as one
// service: charges and payments hold when requests for one user land on both, a sign-in
// moves between them, and an instance killed under load loses nothing it acknowledged.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "common/util.hpp"
#include "harness.hpp"
#include "postgres_cluster.hpp"
#include "store/db.hpp"
#include "store/papers.hpp"

namespace lumora::service::testing {
namespace {

// Binds to port 0, which makes the kernel pick an unused port, reads the number back with
// getsockname and closes the socket again so that HAProxy can bind the same number.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// What the whole suite shares: two instances with a data folder each, one database, and the
// balancer in front. `haproxy` stays -1 until the fork, and `port` is the balancer's, not an
// instance's.
struct Cluster {
  std::filesystem::path dir;
  std::string database;
  std::unique_ptr<ServiceProcess> a, b;
  pid_t haproxy = -1;
  int port = 0;
};
// Set in SetUp and deleted in TearDown, so it may be used inside tests but not during static
// initialization.
Cluster* g = nullptr;

// GoogleTest runs SetUp once before the first test and TearDown once after the last, so the tests
// share the instances and the database. Each test signs in a random user of its own to keep its
// balances apart from the others'.
class ScaleOut : public ::testing::Environment {
 public:
  void SetUp() override {
    g = new Cluster;
    g->dir = make_temp_dir("lumora-scaleout");
    g->database = PostgresCluster::shared().fresh_database();
    auto secret = g->dir / "jwt-secret";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its mode is changed and before an instance reads it.
    std::ofstream(secret) << "a-secret-shared-by-every-instance-0123456789\n";
    chmod(secret.c_str(), 0600);
    // Both instances get the same database and the same secret file. The shared secret is what
    // lets one accept a token the other signed.
    auto args = [&] {
      return std::vector<std::string>{"--database",    g->database, "--jwt-secret-file",
                                      secret.string(), "--db-pool", "6"};
    };
    std::filesystem::create_directories(g->dir / "a");
    std::filesystem::create_directories(g->dir / "b");
    // Separate data folders mean that nothing can pass between the instances through local files;
    // what they agree on has to come from the database or the secret.
    g->a = std::make_unique<ServiceProcess>(g->dir / "a", args(), false);
    g->b = std::make_unique<ServiceProcess>(g->dir / "b", args(), false);

    g->port = free_port();
    auto config = g->dir / "haproxy.cfg";
    // Round robin spreads one user's requests over both instances. Checks run every 200 ms: two
    // failures in a row take a server out, about 400 ms after it dies, and one success brings it
    // back. With redispatch, a retry may go to the other server instead of the one that refused
    // the connection.
    std::ofstream(config) << "global\n  maxconn 2000\n"
                          << "defaults\n  mode http\n  timeout connect 1s\n"
                          << "  timeout client 30s\n  timeout server 30s\n"
                          << "  retries 3\n  option redispatch\n"
                          << "frontend lumora\n  bind 127.0.0.1:" << g->port << "\n"
                          << "  default_backend services\n"
                          << "backend services\n  balance roundrobin\n"
                          << "  option httpchk GET /healthz\n  http-check expect status 200\n"
                          << "  default-server inter 200ms fall 2 rise 1\n"
                          << "  server a 127.0.0.1:" << g->a->port() << " check\n"
                          << "  server b 127.0.0.1:" << g->b->port() << " check\n";
    g->haproxy = fork();
    if (g->haproxy == 0) {
      // Asks the kernel to send SIGTERM when the parent dies, so a crashed test run leaves no
      // balancer behind. The setting survives the exec below.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      // -db keeps HAProxy in the foreground, so the forked pid stays the process that TearDown
      // signals and waits for.
      execl("/usr/sbin/haproxy", "haproxy", "-db", "-q", "-f", config.c_str(),
            static_cast<char*>(nullptr));
      // Reached only if exec failed. _exit skips the exit handlers and buffered output this child
      // copied from the test process.
      _exit(127);
    }
    // Ready once both servers passed a health check: two answers from two instances.
    Api lb(g->port);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lb.get("/healthz").status != 200 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A 200 speaks for one server only. Half a second covers two check intervals of 200 ms, time
    // for the other server's state to settle too.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  void TearDown() override {
    // The test for a positive pid matters: kill with -1 would signal every process this user is
    // allowed to signal.
    if (g->haproxy > 0) {
      kill(g->haproxy, SIGTERM);
      waitpid(g->haproxy, nullptr, 0);
    }
    // Both instances go before their folders are removed beneath them.
    g->a.reset();
    g->b.reset();
    std::filesystem::remove_all(g->dir);
    delete g;
  }
};
// The variable exists only so that the registration runs during static initialization, before the
// tests start. GoogleTest takes ownership of the environment and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ScaleOut);

Api balancer() { return Api(g->port); }

// Reads the database directly on a connection of its own, so the answer does not depend on either
// instance. It returns the first column of the first row, which lets the last test read an order's
// status with it too. The value is bound as text, hence the CAST in the queries that compare it
// with a user id.
int64_t count(const std::string& sql, const std::string& value) {
  auto store = Db::open(g->database, {}, 1);
  Locked db(*store);
  Stmt s = db.query(sql.c_str(), value);
  s.step();
  return s.i64(0);
}

// Creates an order of the first package and returns its number.
std::string place_order(const Api& api, const std::string& token) {
  Reply r = api.post("/api/orders", {{"package_id", "1"}, {"payment_method", "alipay"}}, token);
  // Throws because a gtest ASSERT cannot be used in a function that returns a value; the load test
  // catches this when the killed instance spoils a request.
  if (r.code() != 0) throw std::runtime_error("order not placed: " + r.raw);
  return r.data()["order_no"];
}

TEST(ScaleOut, TheSameDocumentFromEitherInstance) {
  Api a(g->a->port()), b(g->b->port());
  auto s = a.sign_in(random_openid());
  Reply list = a.get("/api/paper/list?page_size=3", s.token);
  ASSERT_EQ(list.code(), 0);
  for (const json& paper : list.data()["list"]) {
    // The viewer's address of the paper, as the client builds it.
    std::string path = "/static";
    for (const auto& segment : split(paper["file_path"].get<std::string>(), '/'))
      path.append("/").append(url_encode(segment));
    path.append("/").append(url_encode(paper["file_name"].get<std::string>()));
    Reply from_a = a.get(path);
    Reply from_b = b.get(path);
    ASSERT_EQ(from_a.status, 200) << from_a.raw.substr(0, 200);
    EXPECT_EQ(from_a.raw, from_b.raw) << paper["file_name"];
    // With equal ETags, a copy the client cached from one instance can be revalidated at the
    // other.
    EXPECT_EQ(from_a.header("ETag"), from_b.header("ETag"));
  }
}

TEST(ScaleOut, TheLastPointIsChargedOnceAcrossInstances) {
  Api lb = balancer();
  auto s = lb.sign_in(random_openid());
  json points = lb.get("/api/point/info", s.token).data();
  int64_t browse = points["browse_points"];
  // Leaves exactly one point whatever the starting balance is: with 5 points, this spends 4.
  ASSERT_EQ(lb.post("/api/point/consume",
                    {{"point_type", "browse"},
                     {"points", browse - 1},
                     {"description", "预览"},
                     {"related_id", "1"}},
                    s.token)
                .code(),
            0);
  std::atomic<int> ok{0}, refused{0}, other{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i)
    threads.emplace_back([&] {
      // No "points" field is sent here; the single success taking the balance from 1 to 0 shows
      // that the charge is then one point.
      Reply r = lb.post(
          "/api/point/consume",
          {{"point_type", "browse"}, {"description", "最后一点"}, {"related_id", "2"}}, s.token);
      // 402 is the refusal for lack of points. Other codes are counted apart, so that an error
      // cannot pass for a correct refusal.
      if (r.code() == 0)
        ++ok;
      else if (r.code() == 402)
        ++refused;
      else
        ++other;
    });
  for (auto& t : threads) t.join();
  // The three counts have to add up to the 50 requests: 1 charged, 49 refused, 0 failed.
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(refused, 49);
  EXPECT_EQ(other, 0);
  // The balance alone could hide a second charge, so the log rows are counted as well. The
  // description is used by this test only, so no user filter is needed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM point_log WHERE description = ?", "最后一点"), 1);
  EXPECT_EQ(lb.get("/api/point/info", s.token).data()["browse_points"], 0);
}

TEST(ScaleOut, RacingPaymentsThroughBothInstancesPayOnce) {
  Api lb = balancer();
  auto s = lb.sign_in(random_openid());
  std::string no = place_order(lb, s.token);
  // Goes around the balancer so that each instance is certain to get two of the four payments:
  // threads 0 and 2 on one, 1 and 3 on the other.
  std::vector<Api> instances = {Api(g->a->port()), Api(g->b->port())};
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      if (instances[i % 2].form("/pay/confirm", {{"order_no", no}}).status == 200) ++answered;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, 4) << "paid, or already paid";
  json order = lb.get("/api/orders/" + no, s.token).data();
  EXPECT_EQ(order["status"], 2);
  // One membership month and one credit, whichever instance won.
  std::string uid = std::to_string(s.user["id"].get<int64_t>());
  // One credit accounts for two rows with this reason; crediting the payment again would raise the
  // count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM point_log WHERE reason = 'vip' AND user_id = "
                  "CAST(? AS BIGINT)",
                  uid),
            2);
  json status = lb.get("/api/vip/status", s.token).data();
  // 5 views from sign-up plus the 200 of one credit make 205.
  EXPECT_EQ(status["remaining_views"], 5 + 200);
}

TEST(ScaleOut, ASignInStartedOnOneInstanceCompletesOnTheOther) {
  Api a(g->a->port()), b(g->b->port());
  Reply qr = a.get("/api/auth/wechat/qrcode");
  std::string state = qr.data().at("state");
  // The state was issued by the first instance and is scanned and confirmed on the second, while
  // the first is asked for the status. That works only if sign-in progress is kept in the shared
  // database and not in one process's memory.
  b.form("/wechat/connect/scan", {{"state", state}});
  EXPECT_EQ(a.get("/api/auth/wechat/status?state=" + state).data()["status"], "scanned");
  b.form("/wechat/connect/confirm", {{"state", state}, {"openid", random_openid()}});
  Reply done = a.get("/api/auth/wechat/status?state=" + state);
  ASSERT_EQ(done.data()["status"], "confirmed");
  std::string token = done.data()["token"];
  // The token one instance signed is good on the other.
  EXPECT_EQ(b.get("/api/user/profile", token).code(), 0);
  EXPECT_EQ(balancer().get("/api/user/profile", token).code(), 0);
}

// A paper added beside the instances (as an import does) shows in both within seconds.
TEST(ScaleOut, BothInstancesPickUpACatalogueChange) {
  {
    auto store = Db::open(g->database, {}, 1);
    // The new row and the version bump commit together, so an instance that notices the new
    // version also finds the paper.
    Tx db(*store);
    // Borrows the folder and the blob of an existing PDF, so the new paper needs no document of
    // its own to be stored.
    db.run(
        "INSERT INTO papers (folder_id, file_name, file_style, blob_id, create_time) "
        "SELECT folder_id, '扩容验证卷.pdf', 'pdf', blob_id, create_time FROM papers "
        "WHERE file_style = 'pdf' ORDER BY id LIMIT 1");
    bump_catalogue_version(db);
    db.commit();
  }
  // Taken once, before the loop, so the final limit covers both instances together and not each in
  // turn.
  auto changed = std::chrono::steady_clock::now();
  for (int port : {g->a->port(), g->b->port()}) {
    Api api(port);
    auto s = api.sign_in(random_openid());
    std::string path = "/api/paper/list?keyword=" + url_encode("扩容验证");
    // Waits up to 5 s although the limit below is 2.5 s, so a slow pick-up is reported as slow and
    // not as a missing paper.
    while (api.get(path, s.token).data()["total"] != 1 &&
           std::chrono::steady_clock::now() - changed < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(api.get(path, s.token).data()["total"], 1) << port;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - changed, std::chrono::milliseconds(2500));
}

// Last: it kills an instance. Every charge and payment the service acknowledged is in the
// database afterwards, and the balancer keeps answering with the instance left.
TEST(ScaleOut, AnInstanceKilledUnderLoadLosesNothingAcknowledged) {
  Api lb = balancer();
  auto s = lb.sign_in(random_openid());
  std::string uid = std::to_string(s.user["id"].get<int64_t>());
  // A member, for enough points to charge for a while.
  std::string first = place_order(lb, s.token);
  ASSERT_EQ(lb.form("/pay/confirm", {{"order_no", first}}).status, 200);

  std::atomic<bool> stop{false}, killed{false};
  std::atomic<int> acknowledged{0}, failed{0}, answered_after_kill{0};
  std::mutex paid_mutex;
  // Guarded by `paid_mutex` while the threads run; the main thread reads it without the lock only
  // after joining them.
  std::set<std::string> acknowledged_orders;
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      while (!stop) {
        Reply r = lb.post("/api/point/consume",
                          {{"point_type", "browse"}, {"description", "负载"}, {"related_id", "3"}},
                          s.token);
        if (r.code() == 0)
          ++acknowledged;
        else if (r.code() != 402)
          ++failed;
        // A refusal for lack of points counts here as well, because it still shows that a live
        // instance answered.
        if (killed && (r.code() == 0 || r.code() == 402)) ++answered_after_kill;
        // Enough points for the whole run at this pace.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    });
  threads.emplace_back([&] {
    while (!stop) {
      // An order caught by the kill makes place_order throw, and an exception leaving a thread
      // would end the whole test process. The order is dropped, since only acknowledged payments
      // are checked.
      try {
        std::string no = place_order(lb, s.token);
        Reply r = lb.form("/pay/confirm", {{"order_no", no}});
        // Status 200 is not enough, because an order already paid gets it too; only the page that
        // reports success counts as an acknowledgement.
        if (r.status == 200 && r.raw.find("支付成功") != std::string::npos) {
          std::lock_guard lock(paid_mutex);
          acknowledged_orders.insert(no);
        }
      } catch (const std::exception&) {
      }
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  g->a->kill_hard();
  killed = true;
  // Roughly the first 400 ms may pass before the checks take the dead server out, which leaves
  // about a second of load on the survivor.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  stop = true;
  for (auto& t : threads) t.join();

  EXPECT_GT(answered_after_kill, 10) << "the balancer moved on to the instance left";
  EXPECT_GT(acknowledged, 20);
  int64_t logged = count(
      "SELECT COUNT(*) FROM point_log WHERE description = '负载' AND user_id = CAST(? AS BIGINT)",
      uid);
  EXPECT_GE(logged, acknowledged.load()) << "an acknowledged charge was lost";
  // A charge can be committed just before its instance dies, so the client sees a failure although
  // the row exists. With 100 acknowledged and 3 failed, 100 to 103 rows are correct; fewer means a
  // lost charge, more means one written twice.
  EXPECT_LE(logged, acknowledged.load() + failed.load());
  // With an empty set the loop below would check nothing and still pass.
  ASSERT_FALSE(acknowledged_orders.empty());
  for (const std::string& no : acknowledged_orders)
    EXPECT_EQ(count("SELECT status FROM orders WHERE order_no = ?", no), 2) << no;
}

}  // namespace
}  // namespace lumora::service::testing
