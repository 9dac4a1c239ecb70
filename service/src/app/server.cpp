#include "app/server.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <iostream>
#include <thread>

#include "app/cors.hpp"
#include "app/envelope.hpp"
#include "common/util.hpp"
#include "demo/files.hpp"
#include "demo/seed.hpp"
#include "pages/pages.hpp"
#include "pages/templates.hpp"
#include "routes/auth.hpp"
#include "routes/files.hpp"
#include "routes/orders.hpp"
#include "routes/packages.hpp"
#include "routes/papers.hpp"
#include "routes/points.hpp"
#include "store/papers.hpp"
#include "store/users.hpp"

namespace lumora::service {

namespace {
// Tokens last a week; the client signs in again afterwards.
constexpr int64_t kTokenSeconds = 7 * 24 * 3600;
}  // namespace

unsigned serving_threads() { return std::max(2u, std::thread::hardware_concurrency()); }

namespace {
http::ServerOptions server_options() {
  http::ServerOptions options;
  // Each serving thread runs its own loop over many connections; idle and slow ones hold
  // none, and slow work (document generation) runs elsewhere.
  options.threads = serving_threads();
  return options;
}
}  // namespace

Service::Service(Options options, const Clock& clock)
    : options_(std::move(options)),
      clock_(clock),
      server_([this](const http::Request& raw, Response& res) { handle(raw, res); },
              server_options()),
      documents_(std::make_unique<boost::asio::thread_pool>(1)) {
  std::filesystem::create_directories(options_.data_dir);
  ::chmod(options_.data_dir.c_str(), 0700);
  files_dir_ = options_.files_dir.empty() ? options_.data_dir / "files" : options_.files_dir;
  std::filesystem::create_directories(files_dir_);
  db_ = Db::open(options_.database, options_.data_dir / "lumora.db", options_.db_pool);
  db_->migrate();
  // SQLite's readers beside the one writing connection; PostgreSQL's pool needs none.
  if (db_->engine() == Engine::kSqlite)
    users_ = std::make_unique<UserReader>(options_.data_dir / "lumora.db");
  jwt_ = std::make_unique<Jwt>(options_.jwt_secret_file.empty()
                                   ? load_jwt_secret(options_.data_dir)
                                   : read_jwt_secret_file(options_.jwt_secret_file));
  seed_demo_catalogue(*db_, ensure_demo_files(files_dir_), options_.papers, options_.papers_given,
                      clock_.now());
  {
    Locked db(*db_);
    catalogue_version_ = catalogue_version(db);
    auto loaded = std::make_shared<Catalogue>();
    loaded->load(db, files_dir_);
    catalogue_ = std::move(loaded);
  }
  allowed_origins_ = {"lumora://localhost", "http://lumora.localhost"};
  for (auto& o : options_.allowed_origins) allowed_origins_.insert(o);
  host_names_ = {"127.0.0.1", "localhost", "[::1]"};
  for (auto& name : options_.public_names) host_names_.insert(name);
}

Service::~Service() {
  {
    std::lock_guard lock(watcher_mutex_);
    watcher_stop_ = true;
  }
  watcher_wake_.notify_all();
  if (catalogue_watcher_.joinable()) catalogue_watcher_.join();
}

void Service::watch_catalogue() {
  // Checked every second: a change made anywhere shows here within about a second.
  std::unique_lock lock(watcher_mutex_);
  while (!watcher_wake_.wait_for(lock, std::chrono::seconds(1), [&] { return watcher_stop_; })) {
    try {
      Locked db(*db_);
      std::string version = catalogue_version(db);
      if (version == catalogue_version_) continue;
      auto loaded = std::make_shared<Catalogue>();
      loaded->load(db, files_dir_);
      // Answers still being sent may point into the old catalogue's files: it stays.
      retired_catalogues_.push_back(std::atomic_load(&catalogue_));
      std::atomic_store(&catalogue_, std::shared_ptr<const Catalogue>(std::move(loaded)));
      catalogue_version_ = version;
    } catch (const std::exception& e) {
      std::cerr << "lumora-service: cannot reload the catalogue: " << e.what() << std::endl;
    }
  }
}

std::string Service::issue_token(int64_t user_id) const {
  return jwt_->sign(user_id, clock_.now(), kTokenSeconds);
}

std::optional<int64_t> Service::authenticate(const Request& req, Response& res) const {
  std::string header = req.get_header_value("Authorization");
  std::optional<int64_t> user;
  const std::string prefix = "Bearer ";
  if (header.size() > prefix.size() && header.compare(0, prefix.size(), prefix) == 0)
    user = jwt_->verify(std::string_view(header).substr(prefix.size()), clock_.now());
  if (!user) {
    reply_error(res, 401, "登录已过期或无效，请重新登录", 401);
    return std::nullopt;
  }
  // A well-signed token outlives a deleted user; it names nobody any more.
  auto exists = users_ ? users_->user_exists(*user) : known_user(*user);
  if (!exists) {
    Locked db(*db_);
    exists = user_exists(db, *user);
    if (*exists && !users_) remember_user(*user);
  }
  if (!*exists) {
    reply_error(res, 401, "用户不存在，请重新登录", 401);
    return std::nullopt;
  }
  return user;
}

namespace {
// How long a user seen to exist is believed to: a user removed from the database is
// refused by every instance at most this much later.
constexpr int64_t kKnownUserSeconds = 2;
int64_t steady_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

std::optional<bool> Service::known_user(int64_t user_id) const {
  std::lock_guard lock(known_users_mutex_);
  auto it = known_users_.find(user_id);
  if (it == known_users_.end() || steady_seconds() - it->second >= kKnownUserSeconds)
    return std::nullopt;
  return true;
}

void Service::remember_user(int64_t user_id) const {
  std::lock_guard lock(known_users_mutex_);
  if (known_users_.size() > 100000) known_users_.clear();
  known_users_[user_id] = steady_seconds();
}

bool Service::own_host(const http::Request& raw) const {
  auto field = raw.header("Host");
  // HTTP/1.0 clients may leave it out; a browser never does.
  if (!field) return raw.version == 10;
  auto host = http::parse_host_field(*field);
  return host && host_names_.count(host->name);
}

void Service::with_paper_document(const Paper& paper, Response& res, DocumentAnswer answer) {
  // The paper's row lives in this catalogue: held until the answer is finished.
  auto snapshot = catalogue();
  auto document = paper_document(files_dir_, *snapshot, paper);
  if (!document) return answer(res, std::nullopt);
  if (document->written) return answer(res, document->path);
  res.later = [this, snapshot, &paper, document = *document, answer = std::move(answer)](
                  Response& later_res, std::function<void()> finish) {
    boost::asio::post(*documents_, [snapshot, &paper, document, answer, &later_res, finish] {
      try {
        write_paper_document(document, *snapshot, paper);
        answer(later_res, document.path);
      } catch (const std::exception& e) {
        std::cerr << "lumora-service: cannot make the document of paper " << paper.id << ": "
                  << e.what() << std::endl;
        reply_error(later_res, 500, "服务器内部错误，请稍后重试", 500);
      }
      // What generation took from the allocator goes back to the system, not to the next one.
      malloc_trim(0);
      finish();
    });
  };
}

void Service::handle(const http::Request& raw, Response& res) {
  ++in_flight_;
  struct Done {
    std::atomic<int>& count;
    ~Done() { --count; }
  } done{in_flight_};
  // A page whose DNS name was rebound to 127.0.0.1 would otherwise be same-origin with us.
  if (!own_host(raw)) return reply_error(res, 421, "请求的主机名不属于本服务", 421);
  if (apply_cors(raw, res, allowed_origins_)) return;
  Request req;
  if (!Request::from(raw, req)) return reply_error(res, 400, "请求无法处理", 400);
  try {
    if (!router_.dispatch(req, res)) res.status = 404;
  } catch (const std::exception& e) {
    // Never a stack trace or SQL text to the caller; the operator sees the cause.
    std::cerr << "lumora-service: error in " << req.method << " " << req.path << ": " << e.what()
              << std::endl;
    res.status = 500;
    res.body.clear();
  } catch (...) {
    std::cerr << "lumora-service: unknown error in " << req.path << std::endl;
    res.status = 500;
    res.body.clear();
  }
  if (res.status < 400 || res.status == 416 || !res.body.empty() || res.view || res.file) return;
  if (res.status == 404) {
    if (req.path.rfind("/api/", 0) == 0)
      reply_error(res, 404, "接口不存在", 404);
    else
      reply_html(res, not_found_page(), 404);
  } else if (res.status == 500) {
    reply_error(res, 500, "服务器内部错误，请稍后重试", 500);
  } else {
    reply_error(res, res.status, "请求无法处理", res.status);
  }
}

bool Service::run() {
  register_auth_routes(*this);
  register_point_routes(*this);
  register_paper_routes(*this);
  register_file_routes(*this);
  register_package_routes(*this);
  register_order_routes(*this);
  register_pages(*this);
  // For a load balancer: ready while the database answers and no stop is under way.
  router_.Get("/healthz", [this](const Request&, Response& res) {
    bool ready = !draining_ && db_->ready();
    res.status = ready ? 200 : 503;
    res.set_content(ready ? "ok\n" : "unavailable\n", "text/plain; charset=utf-8");
  });
  // Answers the server gives before a route sees the request: malformed or oversized ones.
  server_.set_error_page([](const http::Request*, Response& res) {
    reply_error(res, res.status, "请求无法处理", res.status);
  });
  // Each route's own bound on its body, known from its head: a body it cannot take is
  // refused before it is read.
  server_.set_body_limit([this](const http::Request& head) -> size_t {
    auto path = percent_decode(head.path);
    return router_.body_rule(head.method, path.value_or("")).limit;
  });

  catalogue_watcher_ = std::thread([this] { watch_catalogue(); });
  int port = server_.bind("127.0.0.1", options_.port);
  if (port < 0) {
    std::cerr << "lumora-service: cannot listen on 127.0.0.1:" << options_.port << std::endl;
    return false;
  }
  origin_ = "http://127.0.0.1:" + std::to_string(port);
  std::cout << "lumora-service listening on " << origin_ << std::endl;
  server_.run();
  return true;
}

void Service::stop() {
  draining_ = true;
  server_.stop_accepting();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (in_flight_ > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The last answers are on their way out; give them a moment to be written.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server_.stop();
}

}  // namespace lumora::service
