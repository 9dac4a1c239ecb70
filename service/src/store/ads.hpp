// Advertisements that earn points: each user has one ticket per kind ("browse" or
// "download"), and a watched advertisement credits one point, a few times a day.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lumora::service {

class Locked;
class Tx;

// Advertisement views that earn points, per kind and day.
constexpr int64_t kAdCreditsPerDay = 5;
// Points of the ticket's kind one watched advertisement earns.
constexpr int64_t kAdRewardPoints = 1;

// The user's ticket for the kind, created on first use; it never changes.
std::string ad_ticket(Locked& db, int64_t user_id, const std::string& kind);
// The kind of a ticket; nothing for an unknown ticket.
std::optional<std::string> ad_ticket_kind(Locked& db, const std::string& ticket);

struct AdCredit {
  enum Outcome { kCredited, kCapReached, kUnknownTicket } outcome = kUnknownTicket;
  std::string kind;
};
// Credits one point of the ticket's kind unless today's (Shanghai day) cap is reached.
AdCredit credit_ad_view(Tx& db, const std::string& ticket, int64_t now);

}  // namespace lumora::service
