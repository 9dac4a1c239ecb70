#include "app/cors.hpp"

namespace lumora::service {

namespace {
const char* kAllowedMethods = "GET, POST, PUT, DELETE, OPTIONS";
const char* kAllowedHeaders = "Authorization, Content-Type, Cache-Control";
const char* kExposedHeaders = "Content-Disposition, Content-Length, Content-Range, Accept-Ranges";
}  // namespace

void install_cors(httplib::Server& http, const std::set<std::string>& allowed_origins) {
  // The set outlives the server: it belongs to the service that owns both.
  http.set_pre_routing_handler(
      [&allowed_origins](const httplib::Request& req, httplib::Response& res) {
        std::string origin = req.get_header_value("Origin");
        bool allowed = !origin.empty() && allowed_origins.count(origin);
        if (allowed) {
          res.set_header("Access-Control-Allow-Origin", origin);
          res.set_header("Access-Control-Expose-Headers", kExposedHeaders);
        }
        res.set_header("Vary", "Origin");
        if (req.method == "OPTIONS") {
          if (allowed) {
            res.set_header("Access-Control-Allow-Methods", kAllowedMethods);
            res.set_header("Access-Control-Allow-Headers", kAllowedHeaders);
            res.set_header("Access-Control-Max-Age", "600");
          }
          res.status = 204;
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      });
}

}  // namespace lumora::service
