// The service's replies ({code, msg, data}) and the reading of request bodies and
// parameters.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace lumora::service {

using nlohmann::json;

void reply_ok(httplib::Response& res, json data, const std::string& msg = "操作成功");
void reply_error(httplib::Response& res, int code, const std::string& msg, int http_status = 200);
void reply_html(httplib::Response& res, const std::string& html, int status = 200);
// The JSON object of a request body ({} for an empty body); nothing for malformed JSON.
std::optional<json> body_object(const httplib::Request& req);
// A string field of a JSON body: absent gives "", a non-string gives nothing.
std::optional<std::string> string_field(const json& body, const char* key);
// Fields of an application/x-www-form-urlencoded body.
std::string form_field(const httplib::Request& req, const std::string& key);
// A query parameter, "" when absent.
std::string query_param(const httplib::Request& req, const std::string& key);

}  // namespace lumora::service
