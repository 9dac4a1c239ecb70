// What changes about papers while the service runs (their click counts), and the
// category cards of the catalogue page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::service {

class Locked;

int64_t click_count(Locked& db, int64_t paper_id);
// Counts one opening; returns the new count.
int64_t add_click(Locked& db, int64_t paper_id);
// Papers opened at least `min_clicks` times.
int64_t popular_paper_count(Locked& db, int64_t min_clicks);

struct Category {
  int64_t id = 0;
  std::string name, description, icon, gradient;
};
std::vector<Category> categories(Locked& db);

}  // namespace lumora::service
