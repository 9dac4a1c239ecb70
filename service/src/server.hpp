// The service process: settings, shared state, reply helpers and route registration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/router.hpp"
#include "app/user_reader.hpp"
#include "catalogue.hpp"
#include "db.hpp"
#include "http/server.hpp"
#include "jwt.hpp"

namespace lumora::service {

using nlohmann::json;

struct Options {
  int port = 0;
  std::filesystem::path data_dir;
  size_t papers = 2000;
  bool papers_given = false;
  std::vector<std::string> allowed_origins;
};

// Parses the command line; returns an error text for the user on bad arguments.
std::optional<std::string> parse_options(int argc, char** argv, Options& options);

class Service {
 public:
  explicit Service(Options options);
  ~Service();

  // Binds 127.0.0.1, prints the ready line and serves until stop().
  bool run();
  void stop();

  Db& db() { return *db_; }
  const Jwt& jwt() const { return *jwt_; }
  const Catalogue& catalogue() const { return catalogue_; }
  const std::filesystem::path& files_dir() const { return files_dir_; }
  // "http://127.0.0.1:PORT": the address of this service in links it hands out.
  const std::string& origin() const { return origin_; }
  const std::set<std::string>& allowed_origins() const { return allowed_origins_; }
  Router& http() { return router_; }

  // The signed-in user of a request: a valid token of a user that exists. Nothing after
  // answering 401.
  std::optional<int64_t> authenticate(const Request& req, Response& res);
  std::string issue_token(int64_t user_id) const;

 private:
  void handle(const http::Request& raw, Response& res);
  void allow_origin(const http::Request& raw, Response& res) const;
  Options options_;
  std::filesystem::path files_dir_;
  std::unique_ptr<Db> db_;
  std::unique_ptr<UserReader> users_;
  std::unique_ptr<Jwt> jwt_;
  Catalogue catalogue_;
  std::string origin_;
  std::set<std::string> allowed_origins_;
  Router router_;
  http::Server server_;
};

// Envelope replies.
void reply_ok(Response& res, json data, const std::string& msg = "操作成功");
void reply_error(Response& res, int code, const std::string& msg, int http_status = 200);
void reply_html(Response& res, const std::string& html, int status = 200);
// The JSON object of a request body ({} for an empty body); nothing for malformed JSON.
std::optional<json> body_object(const Request& req);
// A string field of a JSON body: absent gives "", a non-string gives nothing.
std::optional<std::string> string_field(const json& body, const char* key);
// Fields of an application/x-www-form-urlencoded body.
std::string form_field(const Request& req, const std::string& key);
// A query parameter, "" when absent.
std::string query_param(const Request& req, const std::string& key);

// Route families.
void register_auth_routes(Service& service);
void register_point_routes(Service& service);
void register_paper_routes(Service& service);
void register_file_routes(Service& service);
void register_order_routes(Service& service);
void register_pages(Service& service);

// A plain HTML page in the service's simple look.
std::string html_page(const std::string& title, const std::string& body,
                      const std::string& script = "");

}  // namespace lumora::service
