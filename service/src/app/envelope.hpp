// The service's replies ({code, msg, data}) and the reading of request bodies and
// parameters.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/router.hpp"

namespace lumora::service {

using nlohmann::json;

void reply_ok(Response& res, json data, const std::string& msg = "操作成功");
void reply_error(Response& res, int code, const std::string& msg, int http_status = 200);
void reply_html(Response& res, const std::string& html, int status = 200);
// Far beyond any body the client sends (two levels).
constexpr size_t kMaxJsonDepth = 32;
// Whether no array or object in the JSON text lies more than `max_depth` levels deep.
bool json_depth_within(std::string_view text, size_t max_depth);
// The JSON object of a request body ({} for an empty body); nothing for malformed JSON or
// JSON nested deeper than kMaxJsonDepth.
std::optional<json> body_object(const Request& req);
// A string field of a JSON body: absent gives "", a non-string gives nothing.
std::optional<std::string> string_field(const json& body, const char* key);
// Fields of an application/x-www-form-urlencoded body.
std::string form_field(const Request& req, const std::string& key);
// A query parameter, "" when absent.
std::string query_param(const Request& req, const std::string& key);

}  // namespace lumora::service
