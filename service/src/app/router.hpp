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
  std::multimap<std::string, std::string> params;  // query, then a form route's body fields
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

// What a route reads from a request's body, and how much of it the server accepts. A body
// is parsed only by a route that takes one, and only in the form it takes.
struct BodyRule {
  enum class Kind { none, json, form };
  Kind kind = Kind::none;
  size_t limit = 0;  // bytes; a larger body is answered 413 unread
};
// Routes without a body still tolerate a small one (clients send "{}" along), never reading it.
inline constexpr BodyRule kNoBody{BodyRule::Kind::none, 4 * 1024};
// The client's largest JSON body is a few hundred bytes.
inline constexpr BodyRule kJsonBody{BodyRule::Kind::json, 64 * 1024};
// The simulated pages' forms: a few short fields.
inline constexpr BodyRule kFormBody{BodyRule::Kind::form, 8 * 1024};

class Router {
 public:
  using Handler = std::function<void(const Request&, Response&)>;

  void Get(const std::string& pattern, Handler handler) {
    add("GET", pattern, std::move(handler), kNoBody);
  }
  // POST and PUT routes take a JSON body unless they say otherwise.
  void Post(const std::string& pattern, Handler handler) {
    add("POST", pattern, std::move(handler), kJsonBody);
  }
  void Post(const std::string& pattern, BodyRule body, Handler handler) {
    add("POST", pattern, std::move(handler), body);
  }
  void Put(const std::string& pattern, Handler handler) {
    add("PUT", pattern, std::move(handler), kJsonBody);
  }
  void Delete(const std::string& pattern, Handler handler) {
    add("DELETE", pattern, std::move(handler), kNoBody);
  }

  // The body rule of the route that would answer (kNoBody when none would).
  BodyRule body_rule(std::string_view method, const std::string& path) const;

  // Runs the first route whose pattern matches the whole path (HEAD runs GET's routes), with
  // the body as that route takes it: a JSON route refuses another content type (415), a form
  // route has its fields among the parameters, a route without a body never sees one. False
  // when no route matches.
  bool dispatch(Request& req, Response& res) const;

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    Handler handler;
    BodyRule body;
  };
  void add(std::string method, const std::string& pattern, Handler handler, BodyRule body);
  const Route* find(std::string_view method, const std::string& path, std::smatch& matches) const;
  std::vector<Route> routes_;
};

}  // namespace lumora::service
