/*
 * Pins down the header parsing behind partial answers, each test holding a table or a few literal
 * inputs against the function it names. A Range header and a size go through plan_ranges, and the
 * plan is flattened to text so that one comparison covers its outcome, order and bounds. The
 * If-Range, date and Host tests call their parsers directly and check refusals as closely as
 * accepted forms. No server or socket is involved, and the tests share no state.
 */
#include "http/ranges.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/message.hpp"

namespace lumora::http {
namespace {

using Kind = RangePlan::Kind;

// Commas go between elements only: "0-" three times gives "bytes=0-,0-,0-", so an empty element
// appears only where a case writes one out.
std::string repeated(const std::string& range, int times) {
  std::string header = "bytes=";
  for (int i = 0; i < times; ++i) {
    if (i) header += ',';
    header += range;
  }
  return header;
}

// Bounds are printed as held, both inclusive: 0 and 9 read "0-9", ten bytes. A partial plan
// without ranges would give "", which no case expects.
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

// Suffixes and ends are clipped to the size: of 100 bytes, "-500" is 0-99 and "95-200" is 95-99. A
// malformed header yields the whole, a well-formed one with no byte to give yields 416. The limit
// counts elements as written: sixteen "0-" merge to 0-99, while seventeen give the whole although
// they would merge too.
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
  // The message is cut to 60 characters because the longest header here runs to several thousand.
  for (const auto& c : cases)
    EXPECT_EQ(describe(plan_ranges(c.header, c.size)), c.expected) << c.header.substr(0, 60);
}

// Sixteen ranges of 41 bytes start 3 bytes apart: 0-40, 3-43, up to 45-85. Sent separately they
// would be 656 bytes; merged they are 0-85, 86 bytes.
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

namespace lumora::http {
namespace {

// A tag must be well formed and strong on both sides: the unterminated one fails although both
// texts are equal. Dates are compared as instants, so the three spellings of one second match,
// while a date either earlier or later does not.
TEST(IfRange, OnlyTheCurrentStrongValidatorAllowsAPart) {
  const std::string_view tag = "\"v7\"", modified = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    const char* name;
    std::optional<std::string_view> if_range, etag, last_modified;
    bool partial;
  } cases[] = {
      {"no If-Range", std::nullopt, tag, modified, true},
      {"strong tag, same", "\"v7\"", tag, modified, true},
      {"strong tag, blanks around", " \"v7\" ", tag, std::nullopt, true},
      {"strong tag, other", "\"v8\"", tag, modified, false},
      {"strong tag, no tag here", "\"v7\"", std::nullopt, modified, false},
      {"weak tag named", "W/\"v7\"", tag, modified, false},
      {"our tag weak", "\"v7\"", "W/\"v7\"", modified, false},
      {"tag unterminated", "\"v7", "\"v7", modified, false},
      {"date, same", "Sun, 06 Nov 1994 08:49:37 GMT", tag, modified, true},
      {"date, same in RFC 850 form", "Sunday, 06-Nov-94 08:49:37 GMT", tag, modified, true},
      {"date, same in asctime form", "Sun Nov  6 08:49:37 1994", tag, modified, true},
      {"date, a second later", "Sun, 06 Nov 1994 08:49:38 GMT", tag, modified, false},
      {"date, a day earlier", "Sat, 05 Nov 1994 08:49:37 GMT", tag, modified, false},
      {"date, none here", "Sun, 06 Nov 1994 08:49:37 GMT", tag, std::nullopt, false},
      {"date, malformed", "yesterday", tag, modified, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(if_range_holds(c.if_range, c.etag, c.last_modified), c.partial) << c.name;
}

TEST(HttpDate, ReadsTheThreeFormsAndNothingElse) {
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), 784111777);
  // Zero is a valid result, distinct from the empty optional that a failed parse returns.
  EXPECT_EQ(parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
  EXPECT_EQ(parse_http_date("Tue, 29 Feb 2028 23:59:59 GMT"), 1835481599);
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 24:00:00 GMT",
                          "Xyz, 06 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37Z"})
    EXPECT_FALSE(parse_http_date(bad)) << bad;
}

// An absent name in the table means the whole field is refused; a name without a port means none
// was given. Names come back in lower case, and an IPv6 address keeps its brackets.
TEST(HostField, TakesNameAndPortApart) {
  struct Case {
    const char* value;
    std::optional<std::string> name;
    std::optional<int> port;
  } cases[] = {
      {"127.0.0.1:8787", "127.0.0.1", 8787},
      {"LocalHost", "localhost", std::nullopt},
      {"[::1]:80", "[::1]", 80},
      {"[::1]", "[::1]", std::nullopt},
      {" lumora.example ", "lumora.example", std::nullopt},
      {"", std::nullopt, std::nullopt},
      {":80", std::nullopt, std::nullopt},
      {"host:", std::nullopt, std::nullopt},
      {"host:99999", std::nullopt, std::nullopt},
      {"host:8x", std::nullopt, std::nullopt},
      {"user@host", std::nullopt, std::nullopt},
      {"a b", std::nullopt, std::nullopt},
      {"[::1", std::nullopt, std::nullopt},
      {"[::1]x", std::nullopt, std::nullopt},
      {"::1", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto field = parse_host_field(c.value);
    // Leaves the test on a mismatch, so past the next line both field and c.name hold a value and
    // may be dereferenced.
    ASSERT_EQ(field.has_value(), c.name.has_value()) << c.value;
    if (!field) continue;
    EXPECT_EQ(field->name, *c.name) << c.value;
    EXPECT_EQ(field->port, c.port) << c.value;
  }
}

}  // namespace
}  // namespace lumora::http
