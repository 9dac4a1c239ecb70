/*
 * Starts a local HTTP service and turns raw requests into routed answers with a uniform shape.
 * parse_options fills Options, the Service constructor prepares the data directory, database,
 * token signer and catalogue, and run() registers routes, binds the loopback port and hands
 * control to the server. Requests then enter through handle(), which sets cross-origin headers,
 * dispatches to the router and writes a body for errors left without one. The free functions at
 * the end read request fields and build JSON or HTML replies.
 */
#include "server.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <iostream>

#include "demo.hpp"
#include "users.hpp"
#include "util.hpp"

namespace lumora::service {

namespace {
// Tokens last a week; the client signs in again afterwards.
constexpr int64_t kTokenSeconds = 7 * 24 * 3600;
const char* kAllowedMethods = "GET, POST, PUT, DELETE, OPTIONS";
const char* kAllowedHeaders = "Authorization, Content-Type, Cache-Control";
// Browsers hide these response headers from cross-origin scripts unless they are listed, so a
// client could not read a download's name or range without them.
const char* kExposedHeaders = "Content-Disposition, Content-Length, Content-Range, Accept-Ranges";
}  // namespace

// Returns an error message, or nullopt on success. Options is filled as arguments are read, so
// after an error it may be partly changed.
std::optional<std::string> parse_options(int argc, char** argv, Options& options) {
  // Port 0 is a valid choice, so a separate flag has to record whether the option was given.
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the next argument by advancing the loop's own index, so an option's value is not
    // then read as an option itself. Gives nullopt when the option comes last.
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
      // Lets ensure_demo_data tell an explicit count from the default, even when the two numbers
      // are equal.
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

namespace {
http::ServerOptions server_options() {
  http::ServerOptions options;
  // Handlers wait on the database lock at times; idle and slow connections hold no thread.
  options.threads = 64;
  return options;
}
}  // namespace

// The handler captures this before the members below exist; that works because requests are served
// only once run() is called. The order of steps matters: directories come before the database
// files in them, migrate() before anything reads or fills the tables, and demo data before the
// catalogue is loaded from the database.
Service::Service(Options options)
    : options_(std::move(options)),
      server_([this](const http::Request& raw, Response& res) { handle(raw, res); },
              server_options()) {
  std::filesystem::create_directories(options_.data_dir);
  ::chmod(options_.data_dir.c_str(), 0700);
  files_dir_ = options_.data_dir / "files";
  std::filesystem::create_directories(files_dir_);
  db_ = std::make_unique<Db>(options_.data_dir / "lumora.db");
  users_ = std::make_unique<UserReader>(options_.data_dir / "lumora.db");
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

// Returns the user id, or nullopt after already writing a 401 reply, so a caller must simply
// return in that case. A missing header, another scheme or a bare "Bearer " leaves user empty and
// ends in the first 401.
std::optional<int64_t> Service::authenticate(const Request& req, Response& res) {
  std::string header = req.get_header_value("Authorization");
  std::optional<int64_t> user;
  const std::string prefix = "Bearer ";
  if (header.size() > prefix.size() && header.compare(0, prefix.size(), prefix) == 0)
    user = jwt_->verify(std::string_view(header).substr(prefix.size()), now_seconds());
  if (!user) {
    reply_error(res, 401, "登录已过期或无效，请重新登录", 401);
    return std::nullopt;
  }
  // A well-signed token outlives a deleted user; it names nobody any more.
  auto exists = users_->user_exists(*user);
  // An empty result means the separate reader gave no answer, which differs from a definite false.
  // Only then is the main connection's lock taken, so the usual request does not wait for it.
  if (!exists) {
    auto lock = db_->lock();
    exists = user_exists(*db_, *user);
  }
  if (!*exists) {
    reply_error(res, 401, "用户不存在，请重新登录", 401);
    return std::nullopt;
  }
  return user;
}

// The match is exact, including scheme and port. An unlisted origin is still served, but without
// these headers the browser keeps the response from the calling script.
void Service::allow_origin(const http::Request& raw, Response& res) const {
  std::string origin(raw.header("Origin").value_or(""));
  if (!origin.empty() && allowed_origins_.count(origin)) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Expose-Headers", kExposedHeaders);
    if (raw.method == "OPTIONS") {
      res.set_header("Access-Control-Allow-Methods", kAllowedMethods);
      res.set_header("Access-Control-Allow-Headers", kAllowedHeaders);
      res.set_header("Access-Control-Max-Age", "600");
    }
  }
  // Set even when the origin is not listed, because a cache must not reuse that answer for an
  // allowed origin.
  res.set_header("Vary", "Origin");
}

void Service::handle(const http::Request& raw, Response& res) {
  // Runs before routing so that error replies carry the headers too and a web client can read
  // them.
  allow_origin(raw, res);
  // Preflight requests carry no credentials, so they are answered here, before any route could ask
  // for a token.
  if (raw.method == "OPTIONS") {
    res.status = 204;
    return;
  }
  Request req;
  if (!Request::from(raw, req)) return reply_error(res, 400, "请求无法处理", 400);
  try {
    if (!router_.dispatch(req, res)) res.status = 404;
  } catch (const std::exception& e) {
    // Never a stack trace or SQL text to the caller; the operator sees the cause.
    std::cerr << "lumora-service: error in " << req.method << " " << req.path << ": " << e.what()
              << std::endl;
    res.status = 500;
    // A half-written body would otherwise pass for a finished answer in the check below, and the
    // error text would not be added.
    res.body.clear();
  } catch (...) {
    std::cerr << "lumora-service: unknown error in " << req.path << std::endl;
    res.status = 500;
    res.body.clear();
  }
  // Leaves successes and answers that already have content alone. A handler that sets 403 with no
  // body falls through and gets the JSON envelope with code 403, while an empty 416 stays empty.
  if (res.status < 400 || res.status == 416 || !res.body.empty() || res.view || res.file) return;
  if (res.status == 404) {
    // Tests for a prefix: "/api/x" gets JSON, whereas "/x" gets a page for a person to read.
    if (req.path.rfind("/api/", 0) == 0)
      reply_error(res, 404, "接口不存在", 404);
    else
      reply_html(res, html_page("页面不存在", "<p>您访问的页面不存在。</p>"), 404);
  } else if (res.status == 500) {
    reply_error(res, 500, "服务器内部错误，请稍后重试", 500);
  } else {
    reply_error(res, res.status, "请求无法处理", res.status);
  }
}

// Returns false if the port cannot be bound; otherwise returns true once server_.run() comes back.
bool Service::run() {
  register_auth_routes(*this);
  register_point_routes(*this);
  register_paper_routes(*this);
  register_file_routes(*this);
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
  // Uses the port that bind returned, not the requested one, since asking for 0 lets the system
  // choose.
  origin_ = "http://127.0.0.1:" + std::to_string(port);
  std::cout << "lumora-service listening on " << origin_ << std::endl;
  server_.run();
  return true;
}

void Service::stop() { server_.stop(); }

void reply_ok(Response& res, json data, const std::string& msg) {
  json envelope = {{"code", 0}, {"msg", msg}, {"data", std::move(data)}};
  res.status = 200;
  // The replace handler substitutes invalid UTF-8; the default would throw while the reply is
  // being built.
  res.set_content(envelope.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

// The envelope's code and the HTTP status are separate, so a caller can report an application code
// under a different status.
void reply_error(Response& res, int code, const std::string& msg, int http_status) {
  json envelope = {{"code", code}, {"msg", msg}, {"data", nullptr}};
  res.status = http_status;
  res.set_content(envelope.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

void reply_html(Response& res, const std::string& html, int status) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(html, "text/html; charset=utf-8");
}

// A blank body counts as an empty object, so requests without fields need no special case.
// Malformed JSON and other types, such as [1], give nullopt.
std::optional<json> body_object(const Request& req) {
  if (trim(req.body).empty()) return json::object();
  try {
    json body = json::parse(req.body);
    if (!body.is_object()) return std::nullopt;
    return body;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A missing or null field reads as an empty string, and an integer such as 42 becomes "42".
// Nullopt means the wrong type: a boolean, fraction, array or object.
std::optional<std::string> string_field(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return std::nullopt;
}

// Request parameters win over the body, and the first matching pair wins within it. For key "b",
// the body "a=1&b=x%20y" skips the first pair, splits the second at its first '=' and returns "x
// y". A pair without '=' gives an empty value, the same result as an absent key.
std::string form_field(const Request& req, const std::string& key) {
  if (req.has_param(key)) return req.get_param_value(key);
  for (const std::string& pair : split(req.body, '&')) {
    size_t eq = pair.find('=');
    std::string name = pair.substr(0, eq);
    if (percent_decode(name, true).value_or("") != key) continue;
    return percent_decode(eq == std::string::npos ? "" : pair.substr(eq + 1), true).value_or("");
  }
  return {};
}

std::string query_param(const Request& req, const std::string& key) {
  return req.has_param(key) ? req.get_param_value(key) : std::string();
}

// Only the title is escaped here. body and script are inserted as they are, so callers must escape
// any text they place in them.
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
