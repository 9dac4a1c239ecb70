#include "app/server.hpp"

#include <sys/socket.h>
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

namespace lumora::service {

namespace {
// Tokens last a week; the client signs in again afterwards.
constexpr int64_t kTokenSeconds = 7 * 24 * 3600;
}  // namespace

Service::Service(Options options, const Clock& clock)
    : options_(std::move(options)), clock_(clock) {
  std::filesystem::create_directories(options_.data_dir);
  ::chmod(options_.data_dir.c_str(), 0700);
  files_dir_ = options_.data_dir / "files";
  std::filesystem::create_directories(files_dir_);
  db_ = std::make_unique<Db>(options_.data_dir / "lumora.db");
  db_->migrate();
  jwt_ = std::make_unique<Jwt>(load_jwt_secret(options_.data_dir));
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

std::optional<int64_t> Service::authenticate(const httplib::Request& req,
                                             httplib::Response& res) const {
  std::string header = req.get_header_value("Authorization");
  std::optional<int64_t> user;
  const std::string prefix = "Bearer ";
  if (header.size() > prefix.size() && header.compare(0, prefix.size(), prefix) == 0)
    user = jwt_->verify(std::string_view(header).substr(prefix.size()), clock_.now());
  if (!user) reply_error(res, 401, "登录已过期或无效，请重新登录", 401);
  return user;
}

void Service::install_common() {
  http_.new_task_queue = [] { return new httplib::ThreadPool(64); };
  http_.set_keep_alive_max_count(1000);
  http_.set_keep_alive_timeout(5);
  http_.set_payload_max_length(1 << 20);
  http_.set_tcp_nodelay(true);
  // The library listens with a backlog of 5; remember the socket to widen it after binding.
  http_.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listen_socket_ = sock;
  });

  install_cors(http_, allowed_origins_);

  http_.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 404) {
          if (req.path.rfind("/api/", 0) == 0)
            reply_error(res, 404, "接口不存在", 404);
          else
            reply_html(res, not_found_page(), 404);
          return httplib::Server::HandlerResponse::Handled;
        }
        if (res.status == 416) return httplib::Server::HandlerResponse::Unhandled;
        reply_error(res, res.status, "请求无法处理", res.status);
        return httplib::Server::HandlerResponse::Handled;
      }));

  // Never a stack trace or SQL text to the caller; the operator sees the cause.
  http_.set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        try {
          if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          std::cerr << "lumora-service: error in " << req.method << " " << req.path << ": "
                    << e.what() << std::endl;
        } catch (...) {
          std::cerr << "lumora-service: unknown error in " << req.path << std::endl;
        }
        reply_error(res, 500, "服务器内部错误，请稍后重试", 500);
      });
}

bool Service::run() {
  install_common();
  register_auth_routes(*this);
  register_point_routes(*this);
  register_paper_routes(*this);
  register_file_routes(*this);
  register_package_routes(*this);
  register_order_routes(*this);
  register_pages(*this);

  int port = options_.port;
  if (port == 0) {
    port = http_.bind_to_any_port("127.0.0.1");
    if (port < 0) return false;
  } else if (!http_.bind_to_port("127.0.0.1", port)) {
    std::cerr << "lumora-service: cannot listen on 127.0.0.1:" << port << std::endl;
    return false;
  }
  // Re-listening on a bound socket only changes its backlog: bursts of new connections
  // are then queued instead of waiting for a SYN retry.
  if (listen_socket_ >= 0) ::listen(listen_socket_, 1024);
  origin_ = "http://127.0.0.1:" + std::to_string(port);
  std::cout << "lumora-service listening on " << origin_ << std::endl;
  return http_.listen_after_bind();
}

void Service::stop() { http_.stop(); }

}  // namespace lumora::service
