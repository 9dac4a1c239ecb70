// Cross-origin access for exactly the app's origins.
#pragma once

#include <httplib.h>

#include <set>
#include <string>

namespace lumora::service {

// Answers preflights and marks replies to the given origins as readable by them; other
// origins get no access headers at all.
void install_cors(httplib::Server& http, const std::set<std::string>& allowed_origins);

}  // namespace lumora::service
