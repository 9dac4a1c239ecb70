// The JSON shapes of the records the service hands out.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/orders.hpp"
#include "store/packages.hpp"
#include "store/users.hpp"

namespace lumora::service {

// The user record the client keeps; `origin` completes the default avatar's address.
nlohmann::json user_json(const User& user, const std::string& origin, int64_t now);
nlohmann::json order_json(const Order& order);
nlohmann::json package_json(const Package& package);
// {"list": [...], "total": n}
nlohmann::json package_list_json(const std::vector<Package>& packages);
// Amounts travel as yuan.
double yuan(int64_t cents);

}  // namespace lumora::service
