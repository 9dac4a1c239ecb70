/*
 * Turns Range and If-Range fields into a decision on which bytes to send. plan_ranges parses the
 * list, clips each range to the representation, then sorts and merges them; if_range_holds tells
 * whether a partial answer is allowed at all, using parse_http_date when the validator is a date.
 * The helpers report bad input as nullopt, so malformed text leads to a plain refusal and never to
 * an exception.
 */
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
  // The largest 19-digit number still fits in 64 bits, so the limit rules out overflow.
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars stops at the first non-digit; comparing the end pointer refuses input such as
  // "12x".
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<int> month_number(std::string_view name) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; ++i)
    if (name == kMonths[i]) return i + 1;
  return std::nullopt;
}

// Digits only, exactly `width` of them.
std::optional<int> digits(std::string_view s, size_t width) {
  if (s.size() != width) return std::nullopt;
  int value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the end.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Day of that shifted year: 1 March gives 0 and 1 January gives 306.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years or 146097 days. For 1970-01-01 the era is 4 and doe is 135080, so 584388 +
  // 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

std::optional<int64_t> instant(int64_t year, std::optional<int> month, std::optional<int> day,
                               std::string_view clock) {
  if (!month || !day || clock.size() != 8 || clock[2] != ':' || clock[5] != ':')
    return std::nullopt;
  auto h = digits(clock.substr(0, 2), 2), mi = digits(clock.substr(3, 2), 2),
       s = digits(clock.substr(6, 2), 2);
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (!h || !mi || !s || *day < 1 || *day > 31 || *h > 23 || *mi > 59 || *s > 60)
    return std::nullopt;
  return days_from_civil(year, *month, *day) * 86400 + *h * 3600 + *mi * 60 + *s;
}

bool known_day(std::string_view name, bool long_form) {
  static constexpr std::string_view kShort[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::string_view kLong[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                               "Friday", "Saturday", "Sunday"};
  for (int i = 0; i < 7; ++i)
    if (name == (long_form ? kLong[i] : kShort[i])) return true;
  return false;
}

}  // namespace

std::optional<int64_t> parse_http_date(std::string_view text) {
  text = trim(text);
  auto comma = text.find(',');
  // The comma's position tells the forms apart: index 3 follows a short day name, a later one a
  // full name, and asctime has none.
  if (comma == 3 && known_day(text.substr(0, 3), false)) {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    if (text.size() != 29 || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' ||
        text[16] != ' ' || text.substr(25) != " GMT")
      return std::nullopt;
    auto year = digits(text.substr(12, 4), 4);
    if (!year) return std::nullopt;
    return instant(*year, month_number(text.substr(8, 3)), digits(text.substr(5, 2), 2),
                   text.substr(17, 8));
  }
  if (comma != std::string_view::npos) {
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    if (!known_day(text.substr(0, comma), true)) return std::nullopt;
    std::string_view rest = text.substr(comma + 1);
    if (rest.size() != 23 || rest[0] != ' ' || rest[3] != '-' || rest[7] != '-' ||
        rest[10] != ' ' || rest.substr(19) != " GMT")
      return std::nullopt;
    auto yy = digits(rest.substr(8, 2), 2);
    if (!yy) return std::nullopt;
    // Two-digit years below 70 fall in this century: 69 is 2069, 94 is 1994.
    return instant(*yy < 70 ? 2000 + *yy : 1900 + *yy, month_number(rest.substr(4, 3)),
                   digits(rest.substr(1, 2), 2), rest.substr(11, 8));
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (text.size() != 24 || !known_day(text.substr(0, 3), false) || text[3] != ' ' ||
      text[7] != ' ' || text[10] != ' ' || text[19] != ' ')
    return std::nullopt;
  std::string_view day = text.substr(8, 2);
  // asctime pads a one-digit day with a space, so the width passed to digits() is 1 or 2.
  if (day[0] == ' ') day.remove_prefix(1);
  auto year = digits(text.substr(20, 4), 4);
  if (!year) return std::nullopt;
  return instant(*year, month_number(text.substr(4, 3)), digits(day, day.size()),
                 text.substr(11, 8));
}

bool if_range_holds(std::optional<std::string_view> if_range, std::optional<std::string_view> etag,
                    std::optional<std::string_view> last_modified) {
  if (!if_range) return true;
  std::string_view wanted = trim(*if_range);
  if (wanted.starts_with("W/")) return false;
  if (wanted.starts_with('"')) {
    if (!etag) return false;
    std::string_view own = trim(*etag);
    // The size test refuses a lone quote, which both starts and ends with '"'.
    return wanted.size() >= 2 && wanted.ends_with('"') && own == wanted;
  }
  if (!last_modified) return false;
  auto date = parse_http_date(wanted);
  auto modified = parse_http_date(*last_modified);
  // The dates must be equal; a later If-Range date does not count as a match.
  return date && modified && *date == *modified;
}

RangePlan plan_ranges(std::string_view header, uint64_t size, size_t max_ranges) {
  RangePlan whole;
  header = trim(header);
  auto eq = header.find('=');
  if (eq == std::string_view::npos || !iequals(trim(header.substr(0, eq)), "bytes")) return whole;
  std::string_view set = header.substr(eq + 1);

  std::vector<ByteRange> satisfiable;
  size_t count = 0;
  // Separates a list with no elements, which is ignored, from one whose ranges all miss the
  // representation, which is unsatisfiable.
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
        // A suffix longer than the representation covers all of it: "-500" of 200 bytes becomes
        // 0-199. "-0" is well formed but selects nothing.
        if (*suffix > 0 && size > 0)
          satisfiable.push_back({size - std::min(*suffix, size), size - 1});
      } else {
        auto first = number(a);
        // An open end such as "100-" takes the largest value, passes the order check and is cut to
        // size - 1 below.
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
    // Sorting by start means only the last merged range needs comparing. The + 1 joins neighbours,
    // 0-99 and 100-199 into 0-199, and cannot overflow because each end is below size.
    if (!plan.ranges.empty() && r.first <= plan.ranges.back().last + 1)
      plan.ranges.back().last = std::max(plan.ranges.back().last, r.last);
    else
      plan.ranges.push_back(r);
  }
  return plan;
}

}  // namespace lumora::http
