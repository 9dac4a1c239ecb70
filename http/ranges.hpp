// Byte ranges of a Range header, planned against one representation.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace lumora::http
