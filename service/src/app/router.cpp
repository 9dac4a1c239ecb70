#include "app/router.hpp"

#include "common/util.hpp"

namespace lumora::service {

void parse_fields(std::string_view text, std::multimap<std::string, std::string>& out) {
  for (const std::string& pair : split(text, '&')) {
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto name = percent_decode(pair.substr(0, eq), true);
    auto value = percent_decode(eq == std::string::npos ? "" : pair.substr(eq + 1), true);
    // A field whose encoding is broken is dropped rather than guessed at.
    if (name && value) out.emplace(std::move(*name), std::move(*value));
  }
}

bool Request::from(const http::Request& raw, Request& req) {
  req.method = raw.method;
  req.target = raw.target;
  req.headers = raw.headers;
  req.body = raw.body;
  auto path = percent_decode(raw.path);
  if (!path) return false;
  req.path = std::move(*path);
  parse_fields(raw.query, req.params);
  auto type = raw.header("Content-Type").value_or("");
  if (ascii_lower(type.substr(0, type.find(';'))) == "application/x-www-form-urlencoded")
    parse_fields(raw.body, req.params);
  return true;
}

std::string Request::get_header_value(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (http::iequals(n, name)) return v;
  return {};
}

std::string Request::get_param_value(const std::string& key) const {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

void Router::add(std::string method, const std::string& pattern, Handler handler) {
  routes_.push_back({std::move(method), std::regex(pattern), std::move(handler)});
}

bool Router::dispatch(Request& req, Response& res) const {
  const std::string& method = req.method == "HEAD" ? std::string("GET") : req.method;
  for (const Route& route : routes_) {
    if (route.method != method || !std::regex_match(req.path, req.matches, route.pattern)) continue;
    route.handler(req, res);
    return true;
  }
  return false;
}

}  // namespace lumora::service
