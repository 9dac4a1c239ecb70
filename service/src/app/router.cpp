/*
 * Decodes received requests and hands each to the first registered route that fits its method and
 * path. Request::from must succeed before dispatch, which checks the body against the route's rule
 * and only then runs the handler. body_rule uses the same lookup, so the limit asked for in
 * advance belongs to the route that will answer.
 */
#include "app/router.hpp"

#include "common/util.hpp"

namespace lumora::service {

void parse_fields(std::string_view text, std::multimap<std::string, std::string>& out) {
  for (const std::string& pair : split(text, '&')) {
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Without "=", eq is npos and substr takes the whole pair as the name: "a&b=2" gives a = ""
    // and b = "2".
    auto name = percent_decode(pair.substr(0, eq), true);
    auto value = percent_decode(eq == std::string::npos ? "" : pair.substr(eq + 1), true);
    // A field whose encoding is broken is dropped rather than guessed at.
    if (name && value) out.emplace(std::move(*name), std::move(*value));
  }
}

// On false, `req` is already partly filled, with its path and params not set from `raw`.
bool Request::from(const http::Request& raw, Request& req) {
  req.method = raw.method;
  req.target = raw.target;
  req.headers = raw.headers;
  req.body = raw.body;
  auto path = percent_decode(raw.path);
  if (!path) return false;
  req.path = std::move(*path);
  parse_fields(raw.query, req.params);
  return true;
}

namespace {
// The media type of a Content-Type value, lower-cased, without parameters.
std::string media_type(std::string_view value) {
  // Without ";" the whole value is kept; "Application/JSON; charset=utf-8" becomes
  // "application/json".
  return trim(ascii_lower(value.substr(0, value.find(';'))));
}
}  // namespace

std::string Request::get_header_value(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (http::iequals(n, name)) return v;
  return {};
}

std::string Request::get_param_value(const std::string& key) const {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

void Router::add(std::string method, const std::string& pattern, Handler handler, BodyRule body) {
  routes_.push_back({std::move(method), std::regex(pattern), std::move(handler), body});
}

// `matches` keeps iterators into `path`, so the string must stay alive and unchanged while they
// are read.
const Router::Route* Router::find(std::string_view method, const std::string& path,
                                  std::smatch& matches) const {
  if (method == "HEAD") method = "GET";
  // Routes are tried in the order they were added, so a specific pattern must be registered before
  // a broader one that also matches.
  for (const Route& route : routes_)
    if (route.method == method && std::regex_match(path, matches, route.pattern)) return &route;
  return nullptr;
}

BodyRule Router::body_rule(std::string_view method, const std::string& path) const {
  std::smatch matches;
  const Route* route = find(method, path, matches);
  return route ? route->body : kNoBody;
}

bool Router::dispatch(Request& req, Response& res) const {
  const Route* route = find(req.method, req.path, req.matches);
  if (!route) return false;
  if (req.body.size() > route->body.limit) {
    res.status = 413;
    return true;
  }
  std::string type = media_type(req.get_header_value("Content-Type"));
  switch (route->body.kind) {
    case BodyRule::Kind::none:
      req.body.clear();
      break;
    // A blank body passes whatever its content type, so a JSON handler can still be given an empty
    // body.
    case BodyRule::Kind::json:
      // A page on any site may post text/plain without asking first; JSON is never that.
      if (!trim(req.body).empty() && type != "application/json") {
        res.status = 415;
        return true;
      }
      break;
    case BodyRule::Kind::form:
      // With another content type the handler still runs, but without the body's fields.
      if (type == "application/x-www-form-urlencoded") parse_fields(req.body, req.params);
      break;
  }
  route->handler(req, res);
  return true;
}

}  // namespace lumora::service
