#include "app/server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <iostream>

#include "demo/demo.hpp"
#include "store/users.hpp"
#include "common/util.hpp"

namespace lumora::service {

namespace {
// Tokens last a week; the client signs in again afterwards.
constexpr int64_t kTokenSeconds = 7 * 24 * 3600;
const char* kAllowedMethods = "GET, POST, PUT, DELETE, OPTIONS";
const char* kAllowedHeaders = "Authorization, Content-Type, Cache-Control";
const char* kExposedHeaders = "Content-Disposition, Content-Length, Content-Range, Accept-Ranges";
}  // namespace

std::optional<std::string> parse_options(int argc, char** argv, Options& options) {
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--port") {
      auto v = value();
      int port = -1;
      if (!v || std::from_chars(v->data(), v->data() + v->size(), port).ec != std::errc() ||
          port < 0 || port > 65535)
        return "--port needs a number from 0 to 65535";
      options.port = port;
      have_port = true;
    } else if (arg == "--data-dir") {
      auto v = value();
      if (!v || v->empty()) return "--data-dir needs a directory";
      options.data_dir = *v;
    } else if (arg == "--papers") {
      auto v = value();
      size_t n = 0;
      if (!v || std::from_chars(v->data(), v->data() + v->size(), n).ec != std::errc() || n < 1 ||
          n > 1000000)
        return "--papers needs a number from 1 to 1000000";
      options.papers = n;
      options.papers_given = true;
    } else if (arg == "--allow-origin") {
      auto v = value();
      if (!v || v->empty()) return "--allow-origin needs an origin";
      options.allowed_origins.push_back(*v);
    } else {
      return "unknown argument: " + arg;
    }
  }
  if (!have_port) return "--port is required";
  if (options.data_dir.empty()) return "--data-dir is required";
  return std::nullopt;
}

Service::Service(Options options) : options_(std::move(options)) {
  std::filesystem::create_directories(options_.data_dir);
  ::chmod(options_.data_dir.c_str(), 0700);
  files_dir_ = options_.data_dir / "files";
  std::filesystem::create_directories(files_dir_);
  db_ = std::make_unique<Db>(options_.data_dir / "lumora.db");
  db_->migrate();
  jwt_ = std::make_unique<Jwt>(load_jwt_secret(options_.data_dir));
  ensure_demo_data(*db_, files_dir_, options_.papers, options_.papers_given);
  catalogue_.load(*db_, files_dir_);
  allowed_origins_ = {"lumora://localhost", "http://lumora.localhost"};
  for (auto& o : options_.allowed_origins) allowed_origins_.insert(o);
}

Service::~Service() = default;

std::string Service::issue_token(int64_t user_id) const {
  return jwt_->sign(user_id, now_seconds(), kTokenSeconds);
}

std::optional<int64_t> Service::authenticate(const httplib::Request& req,
                                             httplib::Response& res) const {
  std::string header = req.get_header_value("Authorization");
  std::optional<int64_t> user;
  const std::string prefix = "Bearer ";
  if (header.size() > prefix.size() && header.compare(0, prefix.size(), prefix) == 0)
    user = jwt_->verify(std::string_view(header).substr(prefix.size()), now_seconds());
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

  http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::string origin = req.get_header_value("Origin");
    bool allowed = !origin.empty() && allowed_origins_.count(origin);
    if (allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Expose-Headers", kExposedHeaders);
    }
    res.set_header("Vary", "Origin");
    if (req.method == "OPTIONS") {
      if (allowed) {
        res.set_header("Access-Control-Allow-Methods", kAllowedMethods);
        res.set_header("Access-Control-Allow-Headers", kAllowedHeaders);
        res.set_header("Access-Control-Max-Age", "600");
      }
      res.status = 204;
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  http_.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (res.status == 404) {
          if (req.path.rfind("/api/", 0) == 0)
            reply_error(res, 404, "接口不存在", 404);
          else
            reply_html(res, html_page("页面不存在", "<p>您访问的页面不存在。</p>"), 404);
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

void reply_ok(httplib::Response& res, json data, const std::string& msg) {
  json envelope = {{"code", 0}, {"msg", msg}, {"data", std::move(data)}};
  res.status = 200;
  res.set_content(envelope.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

void reply_error(httplib::Response& res, int code, const std::string& msg, int http_status) {
  json envelope = {{"code", code}, {"msg", msg}, {"data", nullptr}};
  res.status = http_status;
  res.set_content(envelope.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

void reply_html(httplib::Response& res, const std::string& html, int status) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(html, "text/html; charset=utf-8");
}

std::optional<json> body_object(const httplib::Request& req) {
  if (trim(req.body).empty()) return json::object();
  try {
    json body = json::parse(req.body);
    if (!body.is_object()) return std::nullopt;
    return body;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> string_field(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return std::nullopt;
}

std::string form_field(const httplib::Request& req, const std::string& key) {
  if (req.has_param(key)) return req.get_param_value(key);
  for (const std::string& pair : split(req.body, '&')) {
    size_t eq = pair.find('=');
    std::string name = pair.substr(0, eq);
    if (percent_decode(name, true).value_or("") != key) continue;
    return percent_decode(eq == std::string::npos ? "" : pair.substr(eq + 1), true).value_or("");
  }
  return {};
}

std::string query_param(const httplib::Request& req, const std::string& key) {
  return req.has_param(key) ? req.get_param_value(key) : std::string();
}

std::string html_page(const std::string& title, const std::string& body,
                      const std::string& script) {
  return "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         html_escape(title) +
         "</title><style>"
         "body{font-family:'Noto Sans CJK SC','PingFang SC','Microsoft YaHei',sans-serif;"
         "margin:0;background:#f5f7fa;color:#303133}"
         ".card{max-width:420px;margin:24px auto;background:#fff;border-radius:12px;"
         "box-shadow:0 4px 16px rgba(0,0,0,.08);padding:24px;text-align:center}"
         "h1{font-size:20px;margin:0 0 12px}p{color:#606266;line-height:1.6}"
         "label{display:block;text-align:left;margin:10px 0 4px;font-size:14px}"
         "input{width:100%;box-sizing:border-box;padding:8px;border:1px solid #dcdfe6;"
         "border-radius:6px;font-size:14px}"
         "button{margin-top:14px;width:100%;padding:10px;border:0;border-radius:6px;"
         "background:#07c160;color:#fff;font-size:16px;cursor:pointer}"
         "button.secondary{background:#409eff}.muted{color:#909399;font-size:13px}"
         ".amount{font-size:28px;color:#e6a23c;font-weight:600}"
         ".ad{height:160px;border-radius:8px;display:flex;align-items:center;justify-content:"
         "center;"
         "color:#fff;font-size:20px;background:linear-gradient(135deg,#667eea,#764ba2)}"
         "img.qr{width:200px;height:200px;image-rendering:pixelated}"
         // The sign-in page opens in a 300 x 400 popup: everything fits without scrolling.
         "@media (max-width:360px){.card{margin:0;padding:8px 12px;border-radius:0;"
         "box-shadow:none}h1{font-size:16px;margin:0 0 4px}p{margin:2px 0;font-size:12px;"
         "line-height:1.4}.muted{display:none}img.qr{width:110px;height:110px}"
         "label{margin:4px 0 2px;font-size:12px}input{padding:4px 6px;font-size:13px}"
         "button{margin-top:6px;padding:6px;font-size:14px}}"
         "</style></head><body><div class=\"card\">" +
         body + "</div>" + (script.empty() ? "" : "<script>" + script + "</script>") +
         "</body></html>";
}

}  // namespace lumora::service
