// Byte ranges of a Range header, planned against one representation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumora::http {

struct ByteRange {
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  uint64_t length() const { return last - first + 1; }
};

struct RangePlan {
  enum class Kind { whole, partial, unsatisfiable };
  Kind kind = Kind::whole;
  // partial: ascending, neither overlapping nor touching.
  std::vector<ByteRange> ranges;
};

// More ranges than this in one header are not worth answering one by one: the whole
// representation is sent instead.
constexpr size_t kMaxRanges = 16;

// A header that is malformed, names another unit or lists more than `max_ranges` ranges is
// ignored (the whole representation). Ranges that overlap or touch are merged, so the parts
// never add up to more than the representation.
RangePlan plan_ranges(std::string_view header, uint64_t size, size_t max_ranges = kMaxRanges);

// Seconds since the epoch of an HTTP-date in any of its three forms (IMF-fixdate, the
// obsolete RFC 850 form, asctime); nothing for anything else.
std::optional<int64_t> parse_http_date(std::string_view text);

// Whether a Range request may be answered in part, given its If-Range field and the
// representation's validators. Without the field, yes. With it, only when it names the
// representation as it is now: the same strong entity tag, or the date of its Last-Modified.
// A weak tag never matches, and neither does a validator the representation does not carry:
// the client then gets the whole representation, not a piece of another one.
bool if_range_holds(std::optional<std::string_view> if_range, std::optional<std::string_view> etag,
                    std::optional<std::string_view> last_modified);

}  // namespace lumora::http
