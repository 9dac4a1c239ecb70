/*
 * Writes the service's replies and reads what requests carry. JSON replies share one envelope, in
 * which success has code 0 and an error carries its own code, by default still under HTTP status
 * 200. Body text goes through body_object, and string_field then reads single members of the
 * object it returns.
 */
#include "app/envelope.hpp"

#include "common/util.hpp"

namespace lumora::service {

void reply_ok(Response& res, json data, const std::string& msg) {
  json envelope = {{"code", 0}, {"msg", msg}, {"data", std::move(data)}};
  res.status = 200;
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would make
  // dump() throw.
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

bool json_depth_within(std::string_view text, size_t max_depth) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and brackets inside strings are never counted.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With max_depth 2, "[[1]]" passes and "[[[" fails at its third bracket.
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closer at depth 0 is passed over, since the unsigned depth would wrap; body_object
      // leaves malformed text to the parser.
      --depth;
    }
  }
  return true;
}

std::optional<json> body_object(const Request& req) {
  if (trim(req.body).empty()) return json::object();
  // Looked over before parsing, so that a deeply nested body is refused without being built.
  if (!json_depth_within(req.body, kMaxJsonDepth)) return std::nullopt;
  // With false as the third argument, malformed text gives a discarded value instead of an
  // exception.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

std::optional<std::string> string_field(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::string();
  if (it->is_string()) return it->get<std::string>();
  // An integer is accepted as its decimal text, so 42 reads as "42"; fractions, booleans, arrays
  // and objects give nothing.
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return std::nullopt;
}

std::string form_field(const Request& req, const std::string& key) {
  return req.has_param(key) ? req.get_param_value(key) : std::string();
}

std::string query_param(const Request& req, const std::string& key) {
  return req.has_param(key) ? req.get_param_value(key) : std::string();
}

}  // namespace lumora::service
