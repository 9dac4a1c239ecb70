#include "http/ranges.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumora::http {
namespace {

using Kind = RangePlan::Kind;

std::string repeated(const std::string& range, int times) {
  std::string header = "bytes=";
  for (int i = 0; i < times; ++i) {
    if (i) header += ',';
    header += range;
  }
  return header;
}

std::string describe(const RangePlan& plan) {
  if (plan.kind == Kind::whole) return "whole";
  if (plan.kind == Kind::unsatisfiable) return "416";
  std::string out;
  for (const auto& r : plan.ranges) {
    if (!out.empty()) out += ' ';
    out += std::to_string(r.first);
    out += '-';
    out += std::to_string(r.last);
  }
  return out;
}

TEST(PlanRanges, AnswersEachFormAgainstTheSize) {
  struct Case {
    std::string header;
    uint64_t size;
    std::string expected;
  } cases[] = {
      {"bytes=0-9", 100, "0-9"},
      {"bytes=-10", 100, "90-99"},
      {"bytes=-500", 100, "0-99"},
      {"bytes=90-", 100, "90-99"},
      {"bytes=95-200", 100, "95-99"},
      {" bytes = 1-2 , 4-5 ", 100, "1-2 4-5"},
      {"bytes=50-59,0-9", 100, "0-9 50-59"},  // in order of position
      {"bytes=0-9,5-19", 100, "0-19"},        // overlapping
      {"bytes=0-9,10-19", 100, "0-19"},       // touching
      {"bytes=0-,0-,0-", 100, "0-99"},        // repeated
      {"bytes=0-9,,", 100, "0-9"},            // empty list elements
      {"bytes=0-9,200-300", 100, "0-9"},      // the unsatisfiable one dropped
      {"bytes=100-", 100, "416"},
      {"bytes=-0", 100, "416"},
      {"bytes=0-", 0, "416"},
      {"items=0-9", 100, "whole"},
      {"bytes=9-0", 100, "whole"},
      {"bytes=abc", 100, "whole"},
      {"bytes=1-2-3", 100, "whole"},
      {"bytes=", 100, "whole"},
      {"bytes=0-99999999999999999999", 100, "whole"},
      {repeated("0-", 16), 100, "0-99"},
      {repeated("0-", 17), 100, "whole"},  // too many to answer one by one
      {repeated("0-", 2600), 250000, "whole"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(plan_ranges(c.header, c.size)), c.expected) << c.header.substr(0, 60);
}

TEST(PlanRanges, CoalescedPartsNeverExceedTheRepresentation) {
  std::string header = "bytes=";
  for (int i = 0; i < 16; ++i) {
    if (i) header += ',';
    header += std::to_string(i * 3) + "-" + std::to_string(i * 3 + 40);
  }
  RangePlan plan = plan_ranges(header, 1000);
  uint64_t total = 0;
  for (const auto& r : plan.ranges) total += r.length();
  EXPECT_EQ(describe(plan), "0-85");
  EXPECT_LE(total, 1000u);
}

}  // namespace
}  // namespace lumora::http
