// What changes about papers while the service runs (their click counts), and the
// category cards of the catalogue page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::service {

class Locked;
class Tx;

// A paper opened this often counts as popular on the board.
constexpr int64_t kHotClicks = 500;
// Papers added this recently count as this week's.
constexpr int64_t kNewPaperSeconds = 7 * 86400;
// Download points one download through the service costs.
constexpr int64_t kDownloadPrice = 1;

// Charges the user a download of the paper; false when too few points are left.
bool charge_download(Tx& db, int64_t user_id, int64_t paper_id, int64_t now);

// Counts changes to papers, folders and files: whatever changes the catalogue bumps it,
// and every instance reloads its in-memory catalogue when it moves.
std::string catalogue_version(Locked& db);
void bump_catalogue_version(Locked& db);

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
