#include "app/envelope.hpp"

#include "common/util.hpp"

namespace lumora::service {

void reply_ok(Response& res, json data, const std::string& msg) {
  json envelope = {{"code", 0}, {"msg", msg}, {"data", std::move(data)}};
  res.status = 200;
  res.set_content(envelope.dump(-1, ' ', false, json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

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

std::optional<std::string> string_field(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return std::nullopt;
}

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

}  // namespace lumora::service
