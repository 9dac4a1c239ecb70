#include "http/ranges.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "http/message.hpp"

namespace lumora::http {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> number(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

RangePlan plan_ranges(std::string_view header, uint64_t size, size_t max_ranges) {
  RangePlan whole;
  header = trim(header);
  auto eq = header.find('=');
  if (eq == std::string_view::npos || !iequals(trim(header.substr(0, eq)), "bytes")) return whole;
  std::string_view set = header.substr(eq + 1);

  std::vector<ByteRange> satisfiable;
  size_t count = 0;
  bool any = false;
  while (true) {
    auto comma = set.find(',');
    std::string_view part = trim(set.substr(0, comma));
    // Empty list elements are allowed and carry nothing.
    if (!part.empty()) {
      any = true;
      if (++count > max_ranges) return whole;
      auto dash = part.find('-');
      if (dash == std::string_view::npos) return whole;
      std::string_view a = part.substr(0, dash), b = part.substr(dash + 1);
      if (a.empty()) {
        auto suffix = number(b);
        if (!suffix) return whole;
        if (*suffix > 0 && size > 0)
          satisfiable.push_back({size - std::min(*suffix, size), size - 1});
      } else {
        auto first = number(a);
        auto last = b.empty() ? std::optional<uint64_t>(UINT64_MAX) : number(b);
        if (!first || !last || *last < *first) return whole;
        if (*first < size) satisfiable.push_back({*first, std::min(*last, size - 1)});
      }
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  if (!any) return whole;
  if (satisfiable.empty()) return {RangePlan::Kind::unsatisfiable, {}};

  std::sort(satisfiable.begin(), satisfiable.end(),
            [](const ByteRange& x, const ByteRange& y) { return x.first < y.first; });
  RangePlan plan{RangePlan::Kind::partial, {}};
  for (const ByteRange& r : satisfiable) {
    if (!plan.ranges.empty() && r.first <= plan.ranges.back().last + 1)
      plan.ranges.back().last = std::max(plan.ranges.back().last, r.last);
    else
      plan.ranges.push_back(r);
  }
  return plan;
}

}  // namespace lumora::http
