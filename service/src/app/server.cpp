#include "app/server.hpp"

#include <sys/stat.h>

#include <iostream>

#include "app/cors.hpp"
#include "app/envelope.hpp"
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
#include "store/users.hpp"

namespace lumora::service {

namespace {
// Tokens last a week; the client signs in again afterwards.
constexpr int64_t kTokenSeconds = 7 * 24 * 3600;
}  // namespace

namespace {
http::ServerOptions server_options() {
  http::ServerOptions options;
  // Each serving thread runs its own loop and handlers may wait on the database lock, so
  // there are as many as the old thread pool had; idle and slow connections hold none.
  options.threads = 64;
  return options;
}
}  // namespace

Service::Service(Options options, const Clock& clock)
    : options_(std::move(options)),
      clock_(clock),
      server_([this](const http::Request& raw, Response& res) { handle(raw, res); },
              server_options()) {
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
    catalogue_.load(db, files_dir_);
  }
  allowed_origins_ = {"lumora://localhost", "http://lumora.localhost"};
  for (auto& o : options_.allowed_origins) allowed_origins_.insert(o);
}

Service::~Service() = default;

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
  auto exists = users_ ? users_->user_exists(*user) : std::nullopt;
  if (!exists) {
    Locked db(*db_);
    exists = user_exists(db, *user);
  }
  if (!*exists) {
    reply_error(res, 401, "用户不存在，请重新登录", 401);
    return std::nullopt;
  }
  return user;
}

void Service::handle(const http::Request& raw, Response& res) {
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
  // Answers the server gives before a route sees the request: malformed or oversized ones.
  server_.set_error_page([](const http::Request*, Response& res) {
    reply_error(res, res.status, "请求无法处理", res.status);
  });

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

void Service::stop() { server_.stop(); }

}  // namespace lumora::service
