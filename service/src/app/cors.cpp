/*
 * Adds the cross-origin headers to a reply and answers OPTIONS requests itself, whatever their
 * origin.
 */
#include "app/cors.hpp"

namespace lumora::service {

namespace {
const char* kAllowedMethods = "GET, POST, PUT, DELETE, OPTIONS";
const char* kAllowedHeaders = "Authorization, Content-Type, Cache-Control";
const char* kExposedHeaders = "Content-Disposition, Content-Length, Content-Range, Accept-Ranges";
}  // namespace

bool apply_cors(const http::Request& req, Response& res,
                const std::set<std::string>& allowed_origins) {
  std::string origin(req.header("Origin").value_or(""));
  bool allowed = !origin.empty() && allowed_origins.count(origin);
  if (allowed) {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Expose-Headers", kExposedHeaders);
  }
  // Set for refused origins too: the headers depend on Origin, so a cache must not hand one
  // origin's copy to another.
  res.set_header("Vary", "Origin");
  if (req.method != "OPTIONS") return false;
  // Other origins still get the 204, but without these headers the browser holds back the real
  // request.
  if (allowed) {
    res.set_header("Access-Control-Allow-Methods", kAllowedMethods);
    res.set_header("Access-Control-Allow-Headers", kAllowedHeaders);
    res.set_header("Access-Control-Max-Age", "600");
  }
  res.status = 204;
  return true;
}

}  // namespace lumora::service
