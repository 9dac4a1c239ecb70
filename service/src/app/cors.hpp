// Cross-origin access for exactly the app's origins.
#pragma once

#include <set>
#include <string>

#include "app/router.hpp"

namespace lumora::service {

// Marks the reply as readable by the request's origin when it is one of the given origins;
// other origins get no access headers at all. The Origin is compared exactly as sent.
// Returns true when the request was a preflight, which is then answered.
bool apply_cors(const http::Request& req, Response& res,
                const std::set<std::string>& allowed_origins);

}  // namespace lumora::service
