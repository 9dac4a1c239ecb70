// Requests as the service's routes see them, and the table that dispatches them by method and
// path pattern. Paths and query parameters are decoded here; header values never are.
#pragma once

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace lumora::service {

using Response = lumora::http::Response;

struct Request {
  std::string method;
  std::string target;  // as received
  std::string path;    // decoded
  http::Headers headers;
  std::string body;
  std::multimap<std::string, std::string> params;  // query, then a form body's fields
  std::smatch matches;                             // of the route's pattern against `path`

  // Built from what the server received; false when the path's encoding is broken.
  static bool from(const http::Request& raw, Request& req);

  // The first field of that name exactly as sent, "" when absent.
  std::string get_header_value(std::string_view name) const;
  bool has_param(const std::string& key) const { return params.count(key) > 0; }
  std::string get_param_value(const std::string& key) const;
};

// Query or form fields ("a=1&b=%E4%B8%AD"), decoded with "+" as a space.
void parse_fields(std::string_view text, std::multimap<std::string, std::string>& out);

class Router {
 public:
  using Handler = std::function<void(const Request&, Response&)>;

  void Get(const std::string& pattern, Handler handler) { add("GET", pattern, std::move(handler)); }
  void Post(const std::string& pattern, Handler handler) {
    add("POST", pattern, std::move(handler));
  }
  void Put(const std::string& pattern, Handler handler) { add("PUT", pattern, std::move(handler)); }
  void Delete(const std::string& pattern, Handler handler) {
    add("DELETE", pattern, std::move(handler));
  }

  // Runs the first route whose pattern matches the whole path (HEAD runs GET's routes);
  // false when none does.
  bool dispatch(Request& req, Response& res) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
  };
  void add(std::string method, const std::string& pattern, Handler handler);
  std::vector<Route> routes_;
};

}  // namespace lumora::service
