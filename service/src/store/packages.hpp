// Membership packages. Orders keep referring to a package, so one is retired rather
// than removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora::service {

class Locked;

struct PackageFields {
  std::string name, description, category = "vip";
  int64_t price_cents = 0;
  std::optional<int64_t> original_cents;
  int64_t duration = 0;  // days
  bool recommended = false;
};

struct Package : PackageFields {
  int64_t id = 0;
  int64_t sort = 0;
  int64_t created_at = 0;
};

// Active packages in their display order (sort, then id).
std::vector<Package> active_packages(Locked& db);
std::vector<Package> recommended_packages(Locked& db);
std::vector<Package> packages_in_category(Locked& db, const std::string& category);
// Name or description contains the keyword.
std::vector<Package> search_packages(Locked& db, const std::string& keyword);
// The package the page preselects: the first recommended one, else the first.
std::optional<Package> default_package(Locked& db);
std::optional<Package> active_package(Locked& db, int64_t id);

struct PackageStats {
  int64_t total = 0, recommended = 0, min_price_cents = 0, max_price_cents = 0;
};
PackageStats package_stats(Locked& db);

// New packages sort after the demo ones.
Package create_package(Locked& db, const PackageFields& fields, int64_t now);
std::optional<Package> update_package(Locked& db, int64_t id, const PackageFields& fields);
// False when there is no such active package.
bool retire_package(Locked& db, int64_t id);

}  // namespace lumora::service
